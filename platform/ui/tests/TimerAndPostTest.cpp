// Timers tick until killed; commands and calls posted from other threads arrive on the
// user-interface thread, also when posted before the window exists.
#include <gtest/gtest.h>
#include <thread>
#include "platform/ui/WindowFramework.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

// The Cancel button has no handler in TickingDialog; the base class ends the dialog with IDCANCEL.
const ControlTemplate kControls[] = {
    {ControlKind::ProgressBar, 1004, 27, 22, 163, 14, nullptr, WS_BORDER},
    {ControlKind::PushButton, IDCANCEL, 167, 44, 50, 14, "Cancel"},
};
const DialogTemplate kTemplate{109, "Ticking", 224, 65, WS_POPUP | WS_CAPTION | WS_SYSMENU, kControls};

// Ends by itself with OK after a number of ticks of its timer, as the random generator's dialog.
class TickingDialog : public CDialogEx {
public:
    explicit TickingDialog(int ticks) : CDialogEx(kTemplate), ticks_(ticks) {}
    int seen = 0;
    int afterEnd = 0;
    CProgressCtrl bar;

protected:
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, 1004, bar); }
    BOOL OnInitDialog() override
    {
        CDialogEx::OnInitDialog();
        // The bar's position decides when the dialog ends, so its range must reach ticks_. The
        // 32-bit call is needed because 1000000 does not fit the older 16-bit range.
        bar.SetRange32(0, ticks_);
        bar.SetStep(1);
        SetTimer(1, 1);
        return TRUE;
    }
    void OnTimer(UINT_PTR id) override
    {
        if (id != 1)
            return;
        // Counts ticks delivered after the end was requested; the test expects zero.
        if (ended_)
            ++afterEnd;
        ++seen;
        bar.StepIt();
        // With steps of 1 from 0, a dialog made with 50 gets here on its fiftieth tick. The timer
        // is killed before EndDialog so that no further tick follows.
        if (bar.GetPos() == ticks_) {
            KillTimer(1);
            ended_ = true;
            EndDialog(IDOK);
        }
    }

private:
    int ticks_;
    bool ended_ = false;
};

TEST(Timer, TicksUntilTheHandlerKillsIt)
{
    TickingDialog dialog(50);
    EXPECT_EQ(dialog.DoModal(), IDOK);
    EXPECT_EQ(dialog.seen, 50);
    EXPECT_EQ(dialog.afterEnd, 0);
}

TEST(Timer, CancelStopsIt)
{
    // At one tick per millisecond a million would take over a quarter of an hour, so in practice
    // Cancel is what ends the dialog.
    TickingDialog dialog(1000000);
    WhenModal([](CWnd& dlg) { EXPECT_TRUE(Click(dlg, IDCANCEL)); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_LT(dialog.seen, 1000000);
}

TEST(Post, ACommandPostedBeforeTheWindowExistsEndsItOnceItRuns)
{
    TickingDialog dialog(1000000);
    std::thread worker([&] { dialog.PostCommand(IDCANCEL); });
    // Joining before DoModal makes sure the command was posted while there was no window.
    worker.join();
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST(Post, CallsFromAWorkerRunOnTheInterfaceThreadWhileTheWindowExists)
{
    TickingDialog dialog(1000000);
    const std::thread::id ui = std::this_thread::get_id();
    std::thread::id ranOn;
    // Declared outside the action because the thread outlives it and is joined after DoModal.
    std::thread worker;
    WhenModal([&](CWnd& dlg) {
        worker = std::thread([&] {
            // Posted ahead of the cancel command, so the call runs while the bar still has its
            // window.
            dlg.PostCall([&] {
                ranOn = std::this_thread::get_id();
                dialog.bar.SetPos(33);
            });
            dlg.PostCommand(IDCANCEL);
        });
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    // A thread must be joined before its object is destroyed, or the program terminates.
    worker.join();
    EXPECT_EQ(ranOn, ui);
}

} // namespace
