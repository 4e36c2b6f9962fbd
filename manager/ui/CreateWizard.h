// The create wizard: step 1 chooses the file, the size and the options, step 2 the password, key
// files and cipher, and Finish creates the image under the format progress dialog.
#pragma once
#include "manager/ui/CreateWizardModel.h"
#include "manager/ui/PageCreate1.h"
#include "manager/ui/PageCreate2.h"
#include "platform/ui/PropertySheet.h"

class CreateWizard : public CPropertySheet {
public:
    // Makes sure the random generator exists and has been initialised first (its dialog may
    // run; the wizard opens whatever that dialog's result).
    explicit CreateWizard(CWnd* parent = nullptr);

    CreateWizardModel& Model() noexcept { return model_; }
    PageCreate1& Step1() noexcept { return step1_; }
    PageCreate2& Step2() noexcept { return step2_; }

private:
    CreateWizardModel model_;
    PageCreate1 step1_;
    PageCreate2 step2_;
};
