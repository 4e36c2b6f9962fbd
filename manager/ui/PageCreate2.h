// Step 2 of the create wizard (template 108): the password with its confirmation and quality
// bar, the key files and the cipher; Finish creates the image.
#pragma once
#include <string>

#include "manager/ui/CColorProgress.h"
#include "manager/ui/CreateWizardModel.h"
#include "manager/ui/View.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/PropertySheet.h"

class PageCreate2 : public CPropertyPage, public View<PageCreate2> {
public:
    explicit PageCreate2(CreateWizardModel& model);

    void UpdateView();

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnSetActive() override;
    LRESULT OnWizardBack() override;
    BOOL OnWizardFinish() override;

private:
    CreateWizardModel& Create() const { return static_cast<CreateWizardModel&>(Model()); }
    void PageToModel();
    bool Validate() const;
    void OnPasswordChanged();
    void OnGeneratePassword();
    void OnKeyFiles();

    CComboBox cipher_;
    std::string quality_;
    CColorProgress bar_;
    bool initialized_ = false;

    DECLARE_MESSAGE_MAP()
};
