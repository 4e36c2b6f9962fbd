// Step 2 of the mount wizard (template 106): the drive letter, offered among the letters free when
// the step is first shown, and the mount options; Finish mounts. A view of the wizard's model.
#pragma once
#include <vector>

#include "manager/ui/MountWizardModel.h"
#include "manager/ui/View.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/PropertySheet.h"

class PageMount2 : public CPropertyPage, public View<PageMount2> {
public:
    explicit PageMount2(MountWizardModel& model);

    // Shows the model's options and letter (the first offered one when its own is not free).
    void UpdateView();

    // The letters offered, in the combo box's order; empty before the page is first shown.
    const std::vector<char16_t>& OfferedLetters() const noexcept { return letters_; }

protected:
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    LRESULT OnWizardBack() override;
    // Mounts; on an error, and when no letter is free, says why and stays on this step.
    BOOL OnWizardFinish() override;
    void DoDataExchange(CDataExchange* dx) override;

private:
    MountWizardModel& Wizard() const { return static_cast<MountWizardModel&>(Model()); }
    void PageToModel();

    int readOnly_ = BST_UNCHECKED;
    int removable_ = BST_UNCHECKED;
    int useMountManager_ = BST_UNCHECKED;
    int preserveTimestamp_ = BST_UNCHECKED;
    int addToFavorites_ = BST_UNCHECKED;
    CComboBox letter_;
    bool initialised_ = false;
    std::vector<char16_t> letters_;
};
