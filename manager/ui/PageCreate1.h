// Step 1 of the create wizard (template 107): the image file, its size and the quick-format and
// recent-documents options.
#pragma once
#include <cstdint>
#include <string>

#include "manager/ui/CreateWizardModel.h"
#include "manager/ui/View.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/PropertySheet.h"

class PageCreate1 : public CPropertyPage, public View<PageCreate1> {
public:
    explicit PageCreate1(CreateWizardModel& model);

    // The model's values into the controls.
    void UpdateView();

    // The size text with its unit as bytes: empty is 0; otherwise decimal digits only, in MB
    // (unit 0) or GB (unit 1). Throws std::invalid_argument for a sign, boost's bad_lexical_cast
    // for anything else that is not a number, std::out_of_range when the bytes do not fit 64 bits.
    static std::uint64_t SizeInBytes(const std::string& text, int unit);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;

private:
    CreateWizardModel& Create() const { return static_cast<CreateWizardModel&>(Model()); }
    void PageToModel();
    bool Validate() const;
    void OnBrowse();

    int dontAddToRecent_ = BST_CHECKED;
    std::string path_;
    std::string size_;
    CComboBox unit_;
    int quickFormat_ = BST_UNCHECKED;

    DECLARE_MESSAGE_MAP()
};
