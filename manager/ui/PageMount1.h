// Step 1 of the mount wizard (template 104): the image file, its password and key files, and the
// header tools (change password, backup and restore of the header). A view of the wizard's model.
#pragma once
#include <string>

#include "manager/ui/MountWizardModel.h"
#include "manager/ui/View.h"
#include "platform/ui/PropertySheet.h"

class PageMount1 : public CPropertyPage, public View<PageMount1> {
public:
    explicit PageMount1(MountWizardModel& model);

    // Shows the model: the image path, "Don't add to recent documents" and the password.
    void UpdateView();

protected:
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    void DoDataExchange(CDataExchange* dx) override;

private:
    MountWizardModel& Wizard() const { return static_cast<MountWizardModel&>(Model()); }
    // Reads the page into the model; the password as typed, in the 8-bit code page.
    void PageToModel();
    // The checks of the step, each failure told with its message; false on the first.
    bool Validate();

    void OnBrowse();
    void OnChangePassword();
    void OnKeyFiles();
    void OnBackupHeader();
    void OnRestoreHeader();

    int dontAddToRecent_ = BST_CHECKED;
    std::string path_;

    DECLARE_MESSAGE_MAP()
};
