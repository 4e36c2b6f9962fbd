// An exception that escapes a handler leaves every modal loop, innermost first, through the code
// that opened each dialog, and reaches the application's handler around its main dialog.
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>
#include <wx/event.h>
#include <wx/window.h>
#include "platform/ui/WindowFramework.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

// The buttons 1002 and 1003 are wired to OnOpen and OnFail in the message map, so tests drive the
// nesting by clicking them.
const ControlTemplate kControls[] = {
    {ControlKind::PushButton, 1002, 7, 7, 50, 14, "Open"},
    {ControlKind::PushButton, 1003, 7, 25, 50, 14, "Fail"},
    {ControlKind::PushButton, IDOK, 7, 43, 50, 14, "OK", BS_DEFPUSHBUTTON},
};
const DialogTemplate kTemplate{130, "Nested", 100, 64, WS_POPUP | WS_CAPTION | WS_SYSMENU, kControls};

// Shared by all nested dialogs and the application, so the entries show the order across loops.
// Each test clears it first.
std::vector<std::string> trace;

// Each dialog opens another of its own class with a depth one lower. Starting from 2, the chain is
// 2, 1, 0, and the dialog at 0 is the one that fails, by its button or by its timer.
class NestingDialog : public CDialogEx {
public:
    NestingDialog(int depth, bool failByTimer) : CDialogEx(kTemplate), depth_(depth), failByTimer_(failByTimer) {}

protected:
    BOOL OnInitDialog() override
    {
        CDialogEx::OnInitDialog();
        // The timer starts in the innermost dialog alone, so the exception rises with all three
        // loops running.
        if (failByTimer_ && depth_ == 0)
            SetTimer(7, 1);
        return TRUE;
    }
    void OnOpen()
    {
        trace.push_back("open " + std::to_string(depth_));
        // The inner dialog lives on this stack frame, so an exception passing through destroys it
        // before it reaches the dialog outside.
        NestingDialog inner(depth_ - 1, failByTimer_);
        inner.DoModal();
        trace.push_back("after inner " + std::to_string(depth_)); // never reached: the exception passes here
    }
    void OnFail()
    {
        trace.push_back("fail " + std::to_string(depth_));
        throw std::runtime_error("[Error listing images] Input/output error (5)");
    }
    void OnTimer(UINT_PTR id) override
    {
        // The timer is killed before OnFail because OnFail throws and nothing after it would run;
        // a timer left alive could tick again.
        KillTimer(id);
        OnFail();
    }
    DECLARE_MESSAGE_MAP()

private:
    int depth_;
    bool failByTimer_;
};
BEGIN_MESSAGE_MAP(NestingDialog, CDialogEx)
ON_BN_CLICKED(1002, &NestingDialog::OnOpen)
ON_BN_CLICKED(1003, &NestingDialog::OnFail)
END_MESSAGE_MAP()

// The application of the manager in small: its main dialog runs inside a handler for standard
// exceptions, which shows the text with the caption "Exception".
class TestApp : public CWinApp {
public:
    bool failByTimer = false;
    int exitInstanceCalls = 0;
    BOOL InitInstance() override
    {
        CWinApp::InitInstance();
        NestingDialog main(2, failByTimer);
        // This points at a local object, so it has to be reset before the function returns; the
        // catch block lets both paths reach that line.
        m_pMainWnd = &main;
        try {
            main.DoModal();
            trace.push_back("main returned");
        } catch (const std::exception& e) {
            trace.push_back(std::string("handler: ") + e.what());
            ::MessageBox(nullptr, e.what(), "Exception", MB_ICONERROR);
        }
        m_pMainWnd = nullptr;
        // FALSE tells AfxWinMain not to start a main message loop but to go on to ExitInstance,
        // whose 3 becomes the result.
        return FALSE;
    }
    int ExitInstance() override
    {
        ++exitInstanceCalls;
        return 3;
    }
};

TEST(HandlerException, LeavesEveryModalLoopAndReachesTheApplicationsHandler)
{
    for (const bool byTimer : {false, true}) {
        SCOPED_TRACE(byTimer ? "thrown by a timer" : "thrown by a button");
        trace.clear();
        // A new responder for each pass keeps the count of recorded boxes at one.
        ScriptedResponder answers;
        // AfxWinMain takes no application argument, so this object must exist before the call.
        TestApp app;
        app.failByTimer = byTimer;
        // Three dialogs deep: the main one opens one, that one opens the innermost, which fails.
        WhenModal([](CWnd& main) { EXPECT_TRUE(Click(main, 1002)); });
        // Registered actions are used up one per opened dialog, in order: main, middle, inner.
        // With the timer, the innermost needs no action because it fails by itself.
        WhenModal([](CWnd& middle) { EXPECT_TRUE(Click(middle, 1002)); });
        if (!byTimer)
            WhenModal([](CWnd& inner) { EXPECT_TRUE(Click(inner, 1003)); });
        char name[] = "tollgate";
        char* argv[] = {name, nullptr};
        EXPECT_EQ(AfxWinMain(1, argv), 3);
        // Neither "after inner" nor "main returned" may appear: the exception skips the rest of
        // both OnOpen calls and of the try block.
        const std::vector<std::string> expected = {
            "open 2",
            "open 1",
            "fail 0",
            "handler: [Error listing images] Input/output error (5)",
        };
        EXPECT_EQ(trace, expected);
        EXPECT_EQ(app.exitInstanceCalls, 1);
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].owner, nullptr);
        EXPECT_EQ(answers.Asked()[0].caption, "Exception");
        EXPECT_EQ(answers.Asked()[0].type, MB_ICONERROR);
        // Zero left over shows that every expected dialog really opened and took its action.
        EXPECT_EQ(ClearModalActions(), 0u);
        EXPECT_TRUE(AfxIsToolkitRunning()); // the test program's toolkit stays up
    }
}

TEST(HandlerException, ThrownOutsideEveryLoopComesOutOfTheCallThatRanTheHandler)
{
    trace.clear();
    NestingDialog dialog(0, false);
    // SendCommand runs the handler within the call, and with no loop in between the exception
    // comes straight back to the caller.
    EXPECT_THROW(dialog.SendCommand(1003), std::runtime_error);
    EXPECT_EQ(trace, std::vector<std::string>{"fail 0"});
    // Nothing is left behind for the next loop.
    WhenModal([](CWnd& dlg) { EXPECT_TRUE(Click(dlg, IDOK)); });
    // An exception kept from the call above would surface in this loop, so a plain IDOK shows
    // there is none.
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

} // namespace

namespace {

TEST(HandlerException, FromAHandlerBoundToTheToolkitDirectlyLeavesTheLoopToo)
{
    trace.clear();
    NestingDialog dialog(0, false);
    WhenModal([](CWnd& dlg) {
        // Bind goes past the message map, so the loop must also carry exceptions from handlers the
        // framework did not call itself.
        dlg.m_hWnd->Bind(wxEVT_COMMAND_MENU_SELECTED,
                         [](wxCommandEvent&) { throw std::invalid_argument("Unable to open image"); });
        // Queued, so that the handler runs from the dialog's loop and not inside this action. The
        // event queue takes ownership of the new event.
        dlg.m_hWnd->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_COMMAND_MENU_SELECTED, 1));
    });
    try {
        dialog.DoModal();
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        // The exception arrives with its own type and text, not wrapped in another one.
        EXPECT_STREQ(e.what(), "Unable to open image");
    }
}

} // namespace
