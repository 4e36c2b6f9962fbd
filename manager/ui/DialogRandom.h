// The random generator's waiting dialog: a bar that fills in 1000 steps of 20 ms while the user
// moves the mouse and types and the collectors run. It ends by itself with OK; Cancel ends it
// early. It does not look at the generator.
#pragma once
#include "platform/ui/Dialog.h"
#include "platform/ui/ProgressCtrl.h"

class DialogRandom : public CDialogEx {
public:
    static constexpr int STEPS = 1000;
    static constexpr UINT PERIOD_MS = 20;
    static constexpr UINT_PTR TIMER_ID = 1;

    explicit DialogRandom(CWnd* parent = nullptr);

    // Ticks of the timer so far.
    int Ticks() const noexcept { return ticks_; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    void OnTimer(UINT_PTR id) override;

private:
    CProgressCtrl progress_;
    int ticks_ = 0;
};

// Runs the dialog modally over the application's active window; true when it ended with OK.
// The application hands this to the generator's EnsureRandomInitialized.
bool RunDialogRandom();
