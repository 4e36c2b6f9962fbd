/*
 * Hands one model to both pages, adds them in order and prepares the random generator.
 */
#include "manager/ui/CreateWizard.h"

#include "manager/core/RandomGenerator.h"

CreateWizard::CreateWizard(CWnd* parent) : CPropertySheet("Create image", parent), step1_(model_), step2_(model_)
{
    AddPage(&step1_);
    AddPage(&step2_);
    SetWizardMode();
    EnsureRandomInitialized(*GetRandomGenerator());
}
