// The mount wizard: step 1 chooses the image and takes its password and key files, step 2 the
// drive letter and the options, and Finish mounts. The sheet owns the model and both pages.
#pragma once
#include "manager/ui/MountWizardModel.h"
#include "manager/ui/PageMount1.h"
#include "manager/ui/PageMount2.h"
#include "platform/ui/PropertySheet.h"

class MountWizard : public CPropertySheet {
public:
    // DoModal returns ID_WIZFINISH after a mount, IDCANCEL when the user gave up.
    explicit MountWizard(CWnd* parent = nullptr);

    MountWizardModel& Model() noexcept { return model_; }
    PageMount1& Step1() noexcept { return page1_; }
    PageMount2& Step2() noexcept { return page2_; }

private:
    MountWizardModel model_;
    PageMount1 page1_;
    PageMount2 page2_;
};
