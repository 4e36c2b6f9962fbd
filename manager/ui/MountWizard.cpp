/*
 * Joins two pages over one shared model into a wizard.
 */
#include "manager/ui/MountWizard.h"

MountWizard::MountWizard(CWnd* parent) : CPropertySheet("Mount image", parent), page1_(model_), page2_(model_)
{
    SetWizardMode();
    AddPage(&page1_);
    AddPage(&page2_);
}
