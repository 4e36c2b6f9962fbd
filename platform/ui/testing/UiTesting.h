// Driving windows from tests, the way a user would, on the user-interface thread.
//
//   ScriptedResponder answers;                 // installed while it lives
//   answers.Answer(IDYES);                     // the next question box gets Yes
//   WhenModal([&](CWnd& dlg) {                 // runs inside the next dialog's modal loop
//       EXPECT_TRUE(Click(dlg, 1004));         // nested dialogs: queue their actions too
//       EXPECT_TRUE(Click(dlg, IDCANCEL));
//   });
//   EXPECT_EQ(dialog.DoModal(), IDCANCEL);
//   EXPECT_EQ(answers.Asked().at(0).text, "...");
//
// Controls are found by id among the dialog's children (for a wizard: its buttons ID_WIZBACK,
// ID_WIZNEXT, ID_WIZFINISH, IDCANCEL, then the active page's controls). The functions act only
// on controls that a user could reach: shown and enabled; otherwise they do nothing and return
// false.
#pragma once
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include "platform/ui/Responder.h"
#include "platform/ui/Wnd.h"

// Queues action for the next dialog or wizard that enters its modal loop: it runs from inside
// that loop, after OnInitDialog (and the first page's OnSetActive). One action per dialog, in order.
void WhenModal(std::function<void(CWnd& dialog)> action);
// Drops queued actions that no dialog took; returns how many there were.
std::size_t ClearModalActions();

// The control id of dialog (see above), or null.
HWND FindControl(CWnd& dialog, int id);
// A push button's click; a check box toggles, then reports its click.
[[nodiscard]] bool Click(CWnd& dialog, int id);
// An edit's text replaced as by typing (EN_CHANGE follows).
[[nodiscard]] bool TypeText(CWnd& dialog, int id, const std::string& text);
// A combo box entry picked from its list (CBN_SELCHANGE follows).
[[nodiscard]] bool PickComboEntry(CWnd& dialog, int id, int index);
// A list row clicked: it becomes the only selected row and the selection mark.
[[nodiscard]] bool ClickListRow(CWnd& dialog, int id, int row);
// A double click on a list row, or on the empty area below the rows with row -1 (NM_DBLCLK
// with that row or -1).
[[nodiscard]] bool DoubleClickListRow(CWnd& dialog, int id, int row);
// A tab header clicked (TCN_SELCHANGE follows when it changes the selection).
[[nodiscard]] bool ClickTab(CWnd& tabControl, int index);
// Escape pressed in the dialog (IDCANCEL).
void PressEscape(CWnd& dialog);

// Handles the window events that are waiting (input from the X server among them) until done()
// holds, for at most a minute; returns done().
bool ProcessEventsUntil(const std::function<bool()>& done);
// The control that has the keyboard focus, or null.
HWND FocusedControl();

// The test responder: message boxes take the queued answers in order; a box whose buttons are
// MB_OK alone is answered IDOK without one; any other box without an answer throws
// std::logic_error (which fails the test through the exception path). File dialogs take queued
// paths (std::nullopt: cancelled); one without a queued path throws std::logic_error.
class ScriptedResponder : public Responder {
public:
    ScriptedResponder();           // installs itself
    ~ScriptedResponder() override; // puts back the previous responder

    void Answer(int result) { answers_.push_back(result); }
    void ChooseFile(std::optional<std::string> path) { files_.push_back(std::move(path)); }
    const std::vector<MessageBoxRequest>& Asked() const { return asked_; }
    const std::vector<FileDialogRequest>& FileDialogs() const { return fileDialogs_; }
    std::size_t PendingAnswers() const { return answers_.size(); }

    int MessageBox(const MessageBoxRequest& request) override;
    std::optional<std::string> FileDialog(const FileDialogRequest& request) override;

private:
    Responder* previous_;
    std::deque<int> answers_;
    std::deque<std::optional<std::string>> files_;
    std::vector<MessageBoxRequest> asked_;
    std::vector<FileDialogRequest> fileDialogs_;
};
