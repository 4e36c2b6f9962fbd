/*
 * Shows a modal dialog built from a static template and fills its bar from a window timer. The
 * tick that brings the bar to its end closes the dialog with IDOK, so RunDialogRandom returns true
 * only after the full run, which is 1000 ticks of 20 ms, about 20 seconds.
 */
#include "manager/ui/DialogRandom.h"

#include "manager/ui/Resource.h"
#include "platform/ui/WinApp.h"

namespace {

const ControlTemplate CONTROLS[] = {
    {ControlKind::ProgressBar, IDC_RANDOM_PROGRESS, 7, 7, 172, 14, nullptr, 0},
    {ControlKind::PushButton, IDCANCEL, 129, 28, 50, 14, "Cancel", BS_DEFPUSHBUTTON | WS_TABSTOP},
};

const DialogTemplate TEMPLATE{IDD_RANDOM,
                              "Random generator initializing...",
                              186,
                              49,
                              WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER,
                              CONTROLS};
const TemplateRegistration REGISTERED{TEMPLATE};

} // namespace

DialogRandom::DialogRandom(CWnd* parent) : CDialogEx(TEMPLATE, parent) {}

void DialogRandom::DoDataExchange(CDataExchange* dx)
{
    CDialogEx::DoDataExchange(dx);
    DDX_Control(dx, IDC_RANDOM_PROGRESS, progress_);
}

BOOL DialogRandom::OnInitDialog()
{
    // The base call runs DoDataExchange, which attaches progress_ to its control; the range and
    // step set below need that.
    CDialogEx::OnInitDialog();
    progress_.SetRange32(0, STEPS);
    progress_.SetStep(1);
    SetTimer(TIMER_ID, PERIOD_MS);
    return TRUE;
}

void DialogRandom::OnTimer(UINT_PTR id)
{
    if (id != TIMER_ID) {
        CDialogEx::OnTimer(id);
        return;
    }
    ++ticks_;
    progress_.StepIt();
    if (progress_.GetPos() >= STEPS) {
        // The timer stops before the dialog ends, so no later tick can end it a second time.
        KillTimer(TIMER_ID);
        EndDialog(IDOK);
    }
}

bool RunDialogRandom()
{
    DialogRandom dialog(AfxGetMainWnd());
    return dialog.DoModal() == IDOK;
}
