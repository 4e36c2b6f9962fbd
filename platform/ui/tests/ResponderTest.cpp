// Message boxes and file dialogs go to the responder in force: the test one answers from its
// script and records what was asked, with the owner and caption the framework chose.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>
#include <unistd.h>
#include "platform/ui/WindowFramework.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

// 1016 asks a question and 1001 opens a file dialog, so a test can trigger either kind of request
// with a click.
const ControlTemplate kControls[] = {
    {ControlKind::PushButton, 1016, 7, 7, 80, 14, "&Remove from favorites"},
    {ControlKind::PushButton, 1001, 7, 25, 80, 14, "&Browse"},
};
const DialogTemplate kTemplate{111, "Asking", 100, 50, WS_POPUP | WS_CAPTION | WS_SYSMENU, kControls};

class AskingDialog : public CDialogEx {
public:
    AskingDialog() : CDialogEx(kTemplate) {}
    // Handlers leave their results here, so a test can check them after each click while the
    // dialog is still open.
    int answer = 0;
    INT_PTR fileResult = 0;
    std::string chosen;

protected:
    void OnRemove()
    {
        // No owner or caption is passed; the framework picks the innermost modal dialog and the
        // application's name, and the test checks both.
        answer = AfxMessageBox("Do you want to remove selected favorite image?", MB_YESNO | MB_ICONQUESTION);
    }
    void OnBrowse()
    {
        // FALSE asks for a save dialog, and "img" is the extension added to a name without one.
        // The filter text is pairs of label and pattern split by bars, with a double bar at the
        // end.
        CFileDialog dialog(FALSE, "img", nullptr, OFN_OVERWRITEPROMPT | OFN_DONTADDTORECENT,
                           "Images|*.img|All files|*.*||", this);
        dialog.SetTitle("Create image");
        fileResult = dialog.DoModal();
        chosen = dialog.GetPathName();
    }
    DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(AskingDialog, CDialogEx)
ON_BN_CLICKED(1016, &AskingDialog::OnRemove)
ON_BN_CLICKED(1001, &AskingDialog::OnBrowse)
END_MESSAGE_MAP()

TEST(Responder, MessageBoxesTakeTheScriptedAnswersAndAreRecorded)
{
    ScriptedResponder answers;
    // Scripted for the yes/no question; the later MB_OK box does not use up an answer.
    answers.Answer(IDNO);
    AskingDialog dialog;
    HWND window = nullptr;
    WhenModal([&](CWnd& dlg) {
        // Kept while the dialog is open, because m_hWnd is null again by the time the owner is
        // compared.
        window = dlg.m_hWnd;
        EXPECT_TRUE(Click(dlg, 1016));
        EXPECT_EQ(dialog.answer, IDNO);
        EXPECT_EQ(dlg.MessageBox("Done", "Warning", MB_OK), IDOK); // MB_OK needs no script
        dlg.SendCommand(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_EQ(answers.Asked().size(), 2u);
    EXPECT_EQ(answers.Asked()[0].text, "Do you want to remove selected favorite image?");
    EXPECT_EQ(answers.Asked()[0].caption, AfxGetAppName());
    EXPECT_EQ(answers.Asked()[0].type, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(answers.Asked()[0].owner, window); // the innermost modal dialog
    EXPECT_EQ(answers.Asked()[1].caption, "Warning");
    EXPECT_EQ(AfxMessageBox("No window open", MB_ICONERROR), IDOK);
    // The dialog has closed by now, so there is no modal window to own the box.
    EXPECT_EQ(answers.Asked()[2].owner, nullptr);
}

TEST(Responder, AQuestionWithoutAScriptedAnswerFailsOutOfTheDialog)
{
    ScriptedResponder answers;
    AskingDialog dialog;
    WhenModal([](CWnd& dlg) { EXPECT_TRUE(Click(dlg, 1016)); });
    // The missing answer is thrown inside the click's handler and travels through the modal loop
    // out of DoModal, so a forgotten script fails at once and does not wait for a user.
    EXPECT_THROW(dialog.DoModal(), std::logic_error);
}

TEST(Responder, FileDialogsGetTitleFiltersAndFlagsAndAddTheDefaultExtension)
{
    ScriptedResponder answers;
    // Choices are taken in this order, one per file dialog. The first has no extension and becomes
    // secret.img, the second keeps its .bin, and nullopt acts as Cancel.
    answers.ChooseFile("/home/u/secret");
    answers.ChooseFile("/home/u/secret.bin");
    answers.ChooseFile(std::nullopt);
    AskingDialog dialog;
    WhenModal([&](CWnd& dlg) {
        EXPECT_TRUE(Click(dlg, 1001));
        EXPECT_EQ(dialog.fileResult, IDOK);
        EXPECT_EQ(dialog.chosen, "/home/u/secret.img");
        EXPECT_TRUE(Click(dlg, 1001));
        EXPECT_EQ(dialog.chosen, "/home/u/secret.bin");
        EXPECT_TRUE(Click(dlg, 1001));
        EXPECT_EQ(dialog.fileResult, IDCANCEL);
        dlg.SendCommand(IDCANCEL);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ASSERT_EQ(answers.FileDialogs().size(), 3u);
    const FileDialogRequest& asked = answers.FileDialogs()[0];
    EXPECT_FALSE(asked.open);
    EXPECT_EQ(asked.title, "Create image");
    // "Images|*.img|All files|*.*||" splits into two pairs; the closing bars must not add an empty
    // third.
    const std::vector<std::pair<std::string, std::string>> filters = {{"Images", "*.img"}, {"All files", "*.*"}};
    EXPECT_EQ(asked.filters, filters);
    EXPECT_EQ(asked.flags, OFN_OVERWRITEPROMPT | OFN_DONTADDTORECENT);
    EXPECT_NE(asked.owner, nullptr);
}

} // namespace

namespace {

// A list that does not exist yet gives an empty string, so a caller can ask again and again until
// the file appears.
std::string RecentList()
{
    // A path cannot be built from a null pointer, hence the fallback to an empty string when the
    // variable is unset.
    const char* data = std::getenv("XDG_DATA_HOME");
    std::ifstream in(std::filesystem::path(data ? data : "") / "recently-used.xbel");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RecentDocuments, AChosenFileJoinsThemUnlessTheDialogSaysNot)
{
    // Stops the test before it writes anything outside the private display, where the entries
    // would land in the user's own list.
    ASSERT_NE(std::getenv("QUILLON_PRIVATE_DISPLAY"), nullptr)
        << "only with the private data folder of the test display";
    // The process id keeps runs that happen at the same time out of each other's folder.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("quillon-recent-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // Both dialogs ask for existing files. Each temporary stream closes at the end of its
    // statement, so the content is written before they run.
    for (const char* name : {"kept.img", "added.img"})
        std::ofstream(folder / name) << "x";
    ScriptedResponder answers;
    answers.ChooseFile((folder / "kept.img").string());
    answers.ChooseFile((folder / "added.img").string());
    CFileDialog kept(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST | OFN_DONTADDTORECENT, "All files|*.*||");
    CFileDialog added(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST, "All files|*.*||");
    // The file to be left out goes first: by the time the later one shows up in the list, a wrong
    // entry for kept.img has had its chance to appear as well.
    EXPECT_EQ(kept.DoModal(), IDOK);
    EXPECT_EQ(added.DoModal(), IDOK);
    // The toolkit writes the list from its event loop: a dialog runs one until the added file is there.
    struct Waiting : CDialogEx {
        Waiting() : CDialogEx(kTemplate) {}
        std::string list;
        int ticks = 0;
        BOOL OnInitDialog() override
        {
            SetTimer(1, 20);
            return TRUE;
        }
        void OnTimer(UINT_PTR) override
        {
            list = RecentList();
            // The tick limit keeps a missing entry from hanging the test: 500 ticks of 20 ms are
            // about ten seconds, after which the dialog ends and the checks below fail.
            if (list.find("added.img") != std::string::npos || ++ticks == 500)
                EndDialog(IDOK);
        }
    } waiting;
    EXPECT_EQ(waiting.DoModal(), IDOK);
    const std::string& list = waiting.list;
    // The list stores files as URIs, so the path is searched with its scheme in front.
    EXPECT_NE(list.find("file://" + (folder / "added.img").string()), std::string::npos);
    EXPECT_EQ(list.find("kept.img"), std::string::npos);
    std::filesystem::remove_all(folder);
}

} // namespace
