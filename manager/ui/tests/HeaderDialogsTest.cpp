// The key-files, change-password and header backup dialogs and the header restore, driven by
// control id with the responder answering message boxes and file dialogs, on real image files.
// None needs the driver.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "MountTestSupport.h"
#include "crypto/PasswordBuffer.h"
#include "manager/core/HeaderMaintenance.h"
#include "manager/core/PasswordGenerator.h"
#include "manager/core/UserMessages.h"
#include "manager/ui/DialogBackupHeader.h"
#include "manager/ui/DialogChangePassword.h"
#include "manager/ui/EditPassword.h"
#include "manager/ui/MountResource.h"
#include "manager/ui/MountWizard.h"
#include "platform/system/CodePage.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/ListCtrl.h"
#include "platform/ui/ProgressCtrl.h"
#include "platform/ui/testing/UiTesting.h"
#include "testing/FileText.h"
#include "testing/TempFolder.h"
#include "testing/TestRandom.h"

namespace fs = std::filesystem;
using namespace MountTest;

namespace {

using Filters = std::vector<std::pair<std::string, std::string>>;

// Twelve plain ASCII characters, so the bytes handed straight to MakeImage, Opens and
// PasswordBuffer are the same ones the dialogs get when this text is typed and converted to the
// code page.
const std::string OLD_PASSWORD = "old password";
// Compared whole with the text of the message box, and also used to pick the box type expected, so
// its wording must follow the dialog's to the letter.
const std::string SHORT_QUESTION = "Your password is very short. Recommended length is not less then 12 symbols. Do "
                                   "you want to continue with this password?";

// The texts stay in the order the boxes were shown, so comparing the result with a list checks the
// number and order of the boxes as well as their wording.
std::vector<std::string> Texts(const ScriptedResponder& answers)
{
    std::vector<std::string> texts;
    for (const MessageBoxRequest& box : answers.Asked())
        texts.push_back(box.text);
    return texts;
}

// Reads column 0 from top to bottom. A control that is missing or is no list gives an empty
// result, just like an empty list, so a test that expects no rows should first have seen rows in
// the same dialog.
std::vector<std::string> ListRows(CWnd& dialog, int id)
{
    auto* list = dynamic_cast<CListCtrl*>(CWnd::FromHandle(FindControl(dialog, id)));
    std::vector<std::string> rows;
    for (int row = 0; list != nullptr && row < list->GetItemCount(); ++row)
        rows.push_back(list->GetItemText(row, 0));
    return rows;
}

// Adds the files through the key-files dialog that clicking `button` of `opener` opens.
void AddKeyFiles(ScriptedResponder& answers, CWnd& opener, int button, const std::vector<fs::path>& files)
{
    // Registered before the click, because the click opens a modal dialog and does not return
    // until that dialog has closed. The file list is captured by value, while the responder is
    // shared with the caller.
    WhenModal([&answers, files](CWnd& dialog) {
        for (const fs::path& file : files) {
            // The answer has to be waiting before Add is clicked, since the file dialog takes it
            // during the click. One answer is used up per file.
            answers.ChooseFile(file.string());
            EXPECT_TRUE(Click(dialog, IDC_KEY_FILES_ADD));
        }
        // OK is what hands the list to the opener; leaving with Escape would drop the files just
        // added.
        EXPECT_TRUE(Click(dialog, IDOK));
    });
    EXPECT_TRUE(Click(opener, button));
}

// GoogleTest makes a new fixture object for each test, so every test starts with a temporary
// folder of its own and can reuse names such as image.img without meeting another test's files.
class HeaderWindows : public ::testing::Test {
protected:
    void SetUp() override { ProcessConfigFolder(); }

    QuillonTest::TempFolder files;
};

// Opens the key-files dialog three times from one wizard: edited and closed with OK, emptied and
// left with Escape, emptied and closed with OK. The wizard's model is compared after each, which
// shows that edits reach the opener through OK alone.
TEST_F(HeaderWindows, KeyFilesKeepTheRowOrderAndEscapeKeepsTheOpenersList)
{
    const std::string a = (files / "a.key").string();
    const std::string b = (files / "b.key").string();
    const std::string c = (files / "c.key").string();
    // One responder serves all three dialogs, so its record of file dialogs adds up over the whole
    // test and is counted at the end.
    ScriptedResponder answers;
    MountWizard wizard;
    // The outer action runs inside the wizard. Each inner one is registered just before the click
    // that opens the dialog it is meant for, so the two levels cannot be mixed up.
    WhenModal([&](CWnd& sheet) {
        WhenModal([&](CWnd& dialog) {
            EXPECT_EQ(dialog.GetWindowText(), "Key files");
            auto* list = dynamic_cast<CListCtrl*>(CWnd::FromHandle(FindControl(dialog, IDC_KEY_FILES_LIST)));
            // An ASSERT inside a lambda leaves the lambda only, not the test, so the steps below
            // are skipped but the code after DoModal still runs.
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(list->GetColumnText(0), "File path");
            EXPECT_EQ(list->GetColumnWidth(0), 300);
            EXPECT_EQ(list->GetExtendedStyle(), LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
            // The first file is added twice on purpose: the list keeps duplicates and the order in
            // which rows were added.
            for (const std::string& file : {a, b, c, a}) {
                answers.ChooseFile(file);
                EXPECT_TRUE(Click(dialog, IDC_KEY_FILES_ADD));
            }
            // Nothing selected yet: Remove removes nothing.
            EXPECT_TRUE(Click(dialog, IDC_KEY_FILES_REMOVE));
            EXPECT_EQ(ListRows(dialog, IDC_KEY_FILES_LIST), (std::vector<std::string>{a, b, c, a}));
            // Rows count from 0, so row 1 is b: {a, b, c, a} becomes {a, c, a}, with both copies
            // of a left in place.
            EXPECT_TRUE(ClickListRow(dialog, IDC_KEY_FILES_LIST, 1));
            EXPECT_TRUE(Click(dialog, IDC_KEY_FILES_REMOVE));
            EXPECT_TRUE(Click(dialog, IDOK));
        });
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_KEY_FILES));
        // Read only after Click has returned, when the dialog has closed and its list has been
        // taken over.
        EXPECT_EQ(wizard.Model().keyFiles, (std::vector<std::string>{a, c, a}));

        // Escape keeps the opener's list, whatever happened in the dialog.
        WhenModal([&](CWnd& dialog) {
            EXPECT_EQ(ListRows(dialog, IDC_KEY_FILES_LIST), (std::vector<std::string>{a, c, a}));
            EXPECT_TRUE(Click(dialog, IDC_KEY_FILES_REMOVE_ALL));
            EXPECT_TRUE(ListRows(dialog, IDC_KEY_FILES_LIST).empty());
            PressEscape(dialog);
        });
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_KEY_FILES));
        EXPECT_EQ(wizard.Model().keyFiles, (std::vector<std::string>{a, c, a}));

        // The same Remove All as before, now followed by OK: an empty list is a valid result and
        // replaces the opener's three entries.
        WhenModal([&](CWnd& dialog) {
            EXPECT_TRUE(Click(dialog, IDC_KEY_FILES_REMOVE_ALL));
            EXPECT_TRUE(Click(dialog, IDOK));
        });
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_KEY_FILES));
        EXPECT_TRUE(wizard.Model().keyFiles.empty());
        EXPECT_TRUE(Click(sheet, IDCANCEL));
    });
    EXPECT_EQ(wizard.DoModal(), IDCANCEL);
    // Four clicks on Add in the first dialog (a, b, c, a) and none in the other two.
    ASSERT_EQ(answers.FileDialogs().size(), 4u);
    for (const FileDialogRequest& request : answers.FileDialogs()) {
        EXPECT_TRUE(request.open);
        EXPECT_EQ(request.title, "Open keyfile");
        EXPECT_EQ(request.filters, (Filters{{"All files", "*.*"}}));
        EXPECT_NE(request.flags & OFN_DONTADDTORECENT, 0u);
    }
}

// Runs the whole dialog once per table row, on a fresh image sealed with the old password. A
// refused row must leave the dialog open and the image as it was; an accepted one must tell the
// change, and the image must open with the new password and key files and no longer with the old
// password.
TEST_F(HeaderWindows, ChangePasswordReSealsOnlyANewPasswordThatPassesItsChecks)
{
    // Has to exist on disk: the dialog refuses a key file it cannot find, as the row with
    // missing.key shows.
    const fs::path keyFile = files / "new.key";
    ManagerTest::WriteFile(keyFile, "the new key file");
    struct Case {
        const char* what;
        std::string password;
        std::string confirm;
        std::vector<fs::path> keyFiles;
        // Replies queued for message boxes, in the order the boxes come. Only rows that reach the
        // yes-or-no question about a short password need one.
        std::vector<int> answers;
        // The boxes expected before the outcome. The "Password changed" box is left out here and
        // added by the loop for rows that re-seal.
        std::vector<std::string> messages;
        // True where OK succeeds and closes the dialog; false where the dialog must stay open and
        // be cancelled.
        bool resealed;
    };
    // Each refused row expects exactly one message, so the first check that fails ends the
    // attempt: an empty password without key files gets its error and not the short-password
    // question as well. The length limit is tested on both sides, "elevenbytes" with 11 bytes
    // being asked about and "twelve bytes" with 12 not. An empty password with a key file counts
    // as short and is asked about too.
    const Case cases[] = {
        {"same length, other text", "new password 1", "new password 2", {}, {}, {"Passwords does not match"}, false},
        {"other lengths", "new password", "new password!", {}, {}, {"Passwords does not match"}, false},
        {"characters the code page lacks", "новый пароль", "новый пароль", {}, {}, {PASSWORD_NOT_IN_CODE_PAGE}, false},
        {"a key file that does not exist",
         "a long new password",
         "a long new password",
         {files / "missing.key"},
         {},
         {"Not all specified key files exists"},
         false},
        {"empty without key files",
         "",
         "",
         {},
         {},
         {"Password can't be empty, unless some key files specified"},
         false},
        {"11 bytes, and No to the question", "elevenbytes", "elevenbytes", {}, {IDNO}, {SHORT_QUESTION}, false},
        {"key files alone after the question", "", "", {keyFile}, {IDYES}, {SHORT_QUESTION}, true},
        {"12 bytes: no question", "twelve bytes", "twelve bytes", {}, {}, {}, true},
        {"Windows-1252 beyond ASCII", "Grüße für €uro", "Grüße für €uro", {}, {}, {}, true},
    };
    // Numbers the image files, so a row that re-seals its image cannot change the starting point
    // of the next row.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path image = files / ("image" + std::to_string(index++) + ".img");
        MakeImage(image, OLD_PASSWORD);
        // Declared before the dialog and so destroyed after it: the bytes behind data() stay valid
        // for as long as the dialog exists.
        const Tessel::PasswordBuffer current({}, OLD_PASSWORD.data(), static_cast<std::uint32_t>(OLD_PASSWORD.size()));
        // New for each row, so that Asked() holds this row's boxes and no answer left over from an
        // earlier row can be used.
        ScriptedResponder answers;
        for (const int answer : c.answers)
            answers.Answer(answer);
        DialogChangePassword dialog(current.data(), current.length(), image.string());
        WhenModal([&](CWnd& window) {
            if (!c.keyFiles.empty())
                AddKeyFiles(answers, window, IDC_CHANGE_KEY_FILES, c.keyFiles);
            EXPECT_TRUE(TypeText(window, IDC_CHANGE_PASSWORD, c.password));
            EXPECT_TRUE(TypeText(window, IDC_CHANGE_CONFIRM, c.confirm));
            EXPECT_TRUE(Click(window, IDOK));
            // A refused OK does not end the modal loop, so the action must cancel the dialog
            // itself or DoModal would not return. After an accepted OK the window is closing and
            // must not be clicked again.
            if (!c.resealed) {
                EXPECT_TRUE(window.IsWindowVisible());
                EXPECT_TRUE(Click(window, IDCANCEL));
            }
        });
        EXPECT_EQ(dialog.DoModal(), c.resealed ? IDOK : IDCANCEL);
        // A change is told, as information.
        const std::string changed = "Password changed for " + image.string();
        // The success box comes last. For the row with key files alone the list becomes the
        // short-password question followed by "Password changed for" and the image path.
        std::vector<std::string> messages = c.messages;
        if (c.resealed)
            messages.push_back(changed);
        EXPECT_EQ(Texts(answers), messages);
        // The expected type follows from the text: the question has Yes and No with an exclamation
        // mark, the success box is information, and whatever else was shown must be an error.
        for (const MessageBoxRequest& box : answers.Asked())
            EXPECT_EQ(box.type, box.text == SHORT_QUESTION ? MB_YESNO | MB_ICONEXCLAMATION
                                : box.text == changed      ? MB_OK | MB_ICONINFORMATION
                                                           : MB_OK | MB_ICONERROR);
        // Checked for every row: the old password still opens the image exactly when nothing was
        // re-sealed.
        EXPECT_EQ(Opens(image, OLD_PASSWORD), !c.resealed);
        if (c.resealed) {
            // What the dialog sealed is the code page's bytes of the typed text.
            std::string narrow(c.password.size(), '\0');
            // The UTF-8 length is enough room, because a Windows-1252 character takes one byte
            // there and one to three in UTF-8. "Grüße für €uro" is 19 bytes in UTF-8 and 14 after
            // conversion, and the outer resize cuts the string to the count returned.
            narrow.resize(Platform::Utf8ToAnsi(c.password.data(), c.password.size(),
                                               reinterpret_cast<std::uint8_t*>(narrow.data()), narrow.size()));
            // The key files are part of what opens the image now, so they are passed with the
            // password; for rows without any the list is empty.
            EXPECT_TRUE(Opens(image, narrow, c.keyFiles));
        }
    }
}

// Follows the quality text, the bar and the refusal label while text is typed, then checks that
// Cancel leaves the image alone and that the dialog cannot even be constructed once the image is
// gone.
TEST_F(HeaderWindows, ChangePasswordShowsTheQualityAndNeedsTheImage)
{
    const fs::path image = files / "image.img";
    MakeImage(image, OLD_PASSWORD);
    const Tessel::PasswordBuffer current({}, OLD_PASSWORD.data(), static_cast<std::uint32_t>(OLD_PASSWORD.size()));
    DialogChangePassword dialog(current.data(), current.length(), image.string());
    WhenModal([&](CWnd& window) {
        EXPECT_EQ(window.GetWindowText(), "Change password");
        // Before anything is typed the text is empty. Clearing the field later is different and
        // gives "0 bits", which the last, empty entry of the loop checks.
        EXPECT_EQ(Text(window, IDC_CHANGE_QUALITY_TEXT), "");
        auto* bar = dynamic_cast<CProgressCtrl*>(CWnd::FromHandle(FindControl(window, IDC_CHANGE_QUALITY_BAR)));
        ASSERT_NE(bar, nullptr);
        CWnd* refusal = CWnd::FromHandle(FindControl(window, IDC_CHANGE_PASSWORD_REFUSED));
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal->GetWindowText(), PASSWORD_CANNOT_BE_USED);
        // The label exists from the start with its text set and is only shown or hidden, so its
        // visibility is what has to be tested.
        EXPECT_FALSE(refusal->IsWindowVisible());
        // A password OK would refuse (日本 is not in Windows-1252) rates 0 bits and says so at once.
        for (const std::string& typed : {std::string("twelve bytes"), std::string("Pässwört 日本 lang genug"),
                                         std::string("A much longer p4ssw0rd, with signs!"), std::string()}) {
            SCOPED_TRACE(typed);
            // Each text replaces the one before. The refused one stands between two accepted ones,
            // so the label has to appear and then go away again.
            EXPECT_TRUE(TypeText(window, IDC_CHANGE_PASSWORD, typed));
            const bool refused = typed.find("日本") != std::string::npos;
            // The two texts that get a rating are plain ASCII, so their typed bytes equal their
            // code page bytes and the expected figure can be computed from them directly.
            const int bits = typed.empty() || refused
                                 ? 0
                                 : PasswordStrengthBits(typed.data(), static_cast<std::int32_t>(typed.size()));
            EXPECT_EQ(Text(window, IDC_CHANGE_QUALITY_TEXT), std::to_string(bits) + " bits");
            // The bar stops at 100 while the text keeps the full figure: a rating of 130 would
            // show as "130 bits" beside a bar at 100.
            EXPECT_EQ(bar->GetPos(), std::min(bits, 100));
            EXPECT_EQ(refusal->IsWindowVisible(), refused);
        }
        EXPECT_TRUE(Click(window, IDCANCEL));
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    EXPECT_TRUE(Opens(image, OLD_PASSWORD));

    fs::remove(image);
    try {
        // The constructor itself must throw, so the failure on the next line is reached only if it
        // accepts the missing file. An exception of a type other than invalid_argument would pass
        // the handler and fail the test as well.
        DialogChangePassword gone(current.data(), current.length(), image.string());
        ADD_FAILURE() << "made for an image that does not exist";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "The image file does not exists");
    }
}

// Three backup dialogs share one responder: an AES image saved in the version that was found, a
// Twofish image saved as V3 by choice, and an image deleted before it can be read. Since the
// record of boxes keeps growing, later parts compare with a count taken just before the step.
TEST_F(HeaderWindows, BackupFindsTheVersionWritesTheHeaderAreaAndNeverOverwrites)
{
    const fs::path aes = files / "aes.img";
    const fs::path twofish = files / "twofish.img";
    // The last argument selects the cipher and matches the entries of the cipher list below: the
    // image made with 1 is found as entry 1, AES, and the one made with 2 as entry 2, Twofish.
    MakeImage(aes, OLD_PASSWORD, {}, 1);
    MakeImage(twofish, OLD_PASSWORD, {}, 2);
    // Taken before any dialog has touched the image, so the backup is compared with the original
    // header area.
    const std::string aesStart = ManagerTest::ReadFile(aes).substr(0, 1024);
    ScriptedResponder answers;

    DialogBackupHeader first(aes.string());
    WhenModal([&](CWnd& dialog) {
        EXPECT_EQ(dialog.GetWindowText(), "Backup image header");
        EXPECT_EQ(Text(dialog, IDC_BACKUP_IMAGE), aes.string());
        EXPECT_EQ(Entries(dialog, IDC_BACKUP_VERSION), (std::vector<std::string>{"", "V3", "V4"}));
        EXPECT_EQ(Entries(dialog, IDC_BACKUP_CIPHER), (std::vector<std::string>{"", "AES", "Twofish"}));
        // Entry 0 is the empty one and means that no version or cipher is known yet; this is the
        // state in which OK must refuse to write.
        EXPECT_EQ(Selection(dialog, IDC_BACKUP_VERSION), 0);
        EXPECT_EQ(Selection(dialog, IDC_BACKUP_CIPHER), 0);
        EXPECT_FALSE(Enabled(dialog, IDC_BACKUP_CIPHER));

        // No version yet: a warning, and nothing written.
        EXPECT_TRUE(TypeText(dialog, IDC_BACKUP_PATH, (files / "early.imghdr").string()));
        EXPECT_TRUE(Click(dialog, IDOK));
        // Calling back() on an empty vector is undefined, so this stops the action first. The
        // record only grows, which covers the later calls in this dialog too.
        ASSERT_FALSE(answers.Asked().empty());
        EXPECT_EQ(answers.Asked().back().text, "Open image first or select version manually");
        EXPECT_EQ(answers.Asked().back().type, MB_OK | MB_ICONWARNING);
        EXPECT_FALSE(fs::exists(files / "early.imghdr"));

        // "Open Image": a wrong password is told; the right one shows the version and the cipher.
        EXPECT_TRUE(TypeText(dialog, IDC_BACKUP_PASSWORD, "wrong"));
        EXPECT_TRUE(Click(dialog, IDC_BACKUP_OPEN_IMAGE));
        EXPECT_EQ(answers.Asked().back().text, "Unable to open image");
        EXPECT_EQ(answers.Asked().back().type, MB_OK | MB_ICONERROR);
        // A failed attempt leaves the version unset, so OK would still have nothing to go by.
        EXPECT_EQ(Selection(dialog, IDC_BACKUP_VERSION), 0);
        EXPECT_TRUE(TypeText(dialog, IDC_BACKUP_PASSWORD, OLD_PASSWORD));
        EXPECT_TRUE(Click(dialog, IDC_BACKUP_OPEN_IMAGE));
        // Entry 2 is V4 and entry 1 is AES, both filled in from the opened header and not chosen
        // by the test.
        EXPECT_EQ(Selection(dialog, IDC_BACKUP_VERSION), 2);
        EXPECT_EQ(Selection(dialog, IDC_BACKUP_CIPHER), 1);

        // "Browse": ".imghdr" is added to a name without an extension only.
        answers.ChooseFile((files / "hdr.bak").string());
        EXPECT_TRUE(Click(dialog, IDC_BACKUP_BROWSE));
        EXPECT_EQ(Text(dialog, IDC_BACKUP_PATH), (files / "hdr.bak").string());
        // An existing file is refused, after the save dialog's own question too, and stays as it was.
        ManagerTest::WriteFile(files / "hdr.bak", "keep me");
        // Counting before the click shows that OK adds exactly one box, the refusal, and not a
        // second question about overwriting.
        const std::size_t asked = answers.Asked().size();
        EXPECT_TRUE(Click(dialog, IDOK));
        EXPECT_EQ(answers.Asked().size(), asked + 1);
        EXPECT_EQ(answers.Asked().back().text, "Unable to open backup file");
        EXPECT_EQ(ManagerTest::ReadFile(files / "hdr.bak"), "keep me");
        // The name without an extension, "hdr", becomes "hdr.imghdr". The refused attempt left the
        // dialog open with its version still set, so the next OK can write without opening the
        // image again.
        answers.ChooseFile((files / "hdr").string());
        EXPECT_TRUE(Click(dialog, IDC_BACKUP_BROWSE));
        EXPECT_EQ(Text(dialog, IDC_BACKUP_PATH), (files / "hdr.imghdr").string());
        EXPECT_TRUE(Click(dialog, IDOK));
    });
    EXPECT_EQ(first.DoModal(), IDOK);
    EXPECT_EQ(ManagerTest::ReadFile(files / "hdr.imghdr"), aesStart) << "a V4 backup is the first 1024 bytes";
    // One request for each of the two clicks on Browse; paths typed into the field open no file
    // dialog.
    ASSERT_EQ(answers.FileDialogs().size(), 2u);
    for (const FileDialogRequest& request : answers.FileDialogs()) {
        EXPECT_FALSE(request.open);
        EXPECT_EQ(request.title, "Create image");
        EXPECT_EQ(request.filters, (Filters{{"Backup files", "*.imghdr"}, {"All files", "*.*"}}));
        // Masked to the two flags that matter, both of which must be set; further flags in the
        // request are allowed.
        EXPECT_EQ(request.flags & (OFN_OVERWRITEPROMPT | OFN_DONTADDTORECENT),
                  OFN_OVERWRITEPROMPT | OFN_DONTADDTORECENT);
    }

    // Twofish found; V3 chosen by hand gives the sealed header alone.
    DialogBackupHeader second(twofish.string());
    WhenModal([&](CWnd& dialog) {
        EXPECT_TRUE(TypeText(dialog, IDC_BACKUP_PASSWORD, OLD_PASSWORD));
        EXPECT_TRUE(Click(dialog, IDC_BACKUP_OPEN_IMAGE));
        EXPECT_EQ(Selection(dialog, IDC_BACKUP_CIPHER), 2);
        // Picked after the image is opened, because opening fills in the version found and would
        // replace a choice made earlier.
        EXPECT_TRUE(PickComboEntry(dialog, IDC_BACKUP_VERSION, 1));
        EXPECT_TRUE(TypeText(dialog, IDC_BACKUP_PATH, (files / "v3.imghdr").string()));
        EXPECT_TRUE(Click(dialog, IDOK));
    });
    EXPECT_EQ(second.DoModal(), IDOK);
    // V3 saves the first 512 bytes, half of the 1024 that V4 saves from the same place.
    EXPECT_EQ(ManagerTest::ReadFile(files / "v3.imghdr"), ManagerTest::ReadFile(twofish).substr(0, 512));

    // An image that went away: "Open Image" tells the read error and the dialog stays.
    DialogBackupHeader third(aes.string());
    // Removed after the dialog is made and before it runs, so the failure comes from reading the
    // image at the click.
    fs::remove(aes);
    WhenModal([&](CWnd& dialog) {
        const std::size_t asked = answers.Asked().size();
        EXPECT_TRUE(Click(dialog, IDC_BACKUP_OPEN_IMAGE));
        ASSERT_EQ(answers.Asked().size(), asked + 1);
        // A search limited to position 0 that returns 0 means "starts with"; only the start is
        // fixed, and the full text is printed if the check fails.
        EXPECT_EQ(answers.Asked().back().text.rfind("[Error opening image]", 0), 0u) << answers.Asked().back().text;
        EXPECT_EQ(answers.Asked().back().type, MB_OK | MB_ICONERROR);
        EXPECT_TRUE(dialog.IsWindowVisible());
        EXPECT_TRUE(Click(dialog, IDCANCEL));
    });
    EXPECT_EQ(third.DoModal(), IDCANCEL);
}

// A backup of another image written over this one would lock it for good: before writing, the
// restore names the backup, the image and what is replaced, with No as the default. No leaves
// the image byte for byte as it was; Yes writes the backup.
TEST_F(HeaderWindows, RestoreAsksWhichBackupReplacesWhichHeaderAndNoKeepsTheImage)
{
    const fs::path image = files / "image.img";
    MakeImage(image, OLD_PASSWORD);
    const fs::path backup = files / "old.imghdr";
    // Taken while the old password still opens the image. The change of password below then gives
    // the image a different header, so which password opens it tells which header is in place.
    BackupImageHeaderFile(image, backup, HEADER_BACKUP_V4_SIZE);
    const std::string next = "the next password";
    {
        ManagerTest::SequenceGenerator generator(7);
        ChangeImagePassword(generator, image, reinterpret_cast<const std::uint8_t*>(OLD_PASSWORD.data()),
                            static_cast<std::uint32_t>(OLD_PASSWORD.size()),
                            reinterpret_cast<const std::uint8_t*>(next.data()),
                            static_cast<std::uint32_t>(next.size()));
    }
    // Read after the password change: this is the state that No must preserve and whose bytes
    // beyond the header Yes must preserve.
    const std::string before = ManagerTest::ReadFile(image);

    ScriptedResponder answers;
    MountWizard wizard;
    WhenModal([&](CWnd& sheet) {
        EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PATH, image.string()));
        // No has to come first, because Yes replaces the header and there would be nothing left to
        // show that No keeps.
        for (const int answer : {IDNO, IDYES}) {
            SCOPED_TRACE(answer == IDNO ? "No" : "Yes");
            answers.Answer(IDNO); // no backup of the current header first
            answers.ChooseFile(backup.string());
            answers.Answer(answer);
            // One click uses the three replies in turn: No to a backup first, the chosen file,
            // then the answer to the replace question.
            EXPECT_TRUE(Click(sheet, IDC_MOUNT_RESTORE_HEADER));
            ASSERT_GE(answers.Asked().size(), 2u);
            // After No the question is the last box; after Yes the success box follows it, so it
            // is the last but one. That gives index 1 of 2 boxes in the first round and index 3 of
            // 5 in the second. The size check above keeps the subtraction from going below zero.
            const MessageBoxRequest& question = answers.Asked()[answers.Asked().size() - (answer == IDNO ? 1 : 2)];
            // The time of saving stands in the middle and differs from run to run, so the text is
            // checked by its start and its end.
            EXPECT_TRUE(question.text.starts_with("Backup " + backup.string() + " (1024 bytes, saved "))
                << question.text;
            EXPECT_TRUE(question.text.ends_with(") replaces the header of " + image.string() +
                                                " (its first 1024 bytes).\n\n" + RESTORE_HEADER_CONSEQUENCE +
                                                "\n\nRestore the header from this backup?"))
                << question.text;
            EXPECT_EQ(question.type, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2);
            if (answer == IDNO) {
                EXPECT_EQ(ManagerTest::ReadFile(image), before) << "No changed the image";
                EXPECT_TRUE(Opens(image, next));
            }
        }
        EXPECT_EQ(answers.Asked().back().text, "Image header has been restored successfully");
        EXPECT_TRUE(Opens(image, OLD_PASSWORD));
        // Everything after the first 1024 bytes must be the same as before the restore, so only
        // the header area was written.
        EXPECT_EQ(ManagerTest::ReadFile(image).substr(1024), before.substr(1024));
        EXPECT_TRUE(Click(sheet, IDCANCEL));
    });
    EXPECT_EQ(wizard.DoModal(), IDCANCEL);
    // Two boxes in the round with No and three in the round with Yes, the third being the success
    // message.
    EXPECT_EQ(answers.Asked().size(), 5u);
}

// After "Change password" the user is told that it changed, and step 1 holds the new password and
// key files, so that Next opens the image with them.
TEST_F(HeaderWindows, ChangedPasswordIsToldAndCarriedIntoTheWizard)
{
    const fs::path image = files / "image.img";
    MakeImage(image, OLD_PASSWORD);
    const fs::path keyFile = files / "new.key";
    ManagerTest::WriteFile(keyFile, "the new key file");
    // The letters ü and ß have different bytes in UTF-8 and in the code page, so the test would
    // notice if the wizard's field received the converted bytes in place of the typed text.
    const std::string newPassword = "a new password of Grüße";

    ScriptedResponder answers;
    MountWizard wizard;
    WhenModal([&](CWnd& sheet) {
        EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PATH, image.string()));
        // The old password must be in step 1 before the button is clicked, since the change dialog
        // opens only for a password that opens the image.
        EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PASSWORD, OLD_PASSWORD));
        WhenModal([&](CWnd& dialog) {
            AddKeyFiles(answers, dialog, IDC_CHANGE_KEY_FILES, {keyFile});
            EXPECT_TRUE(TypeText(dialog, IDC_CHANGE_PASSWORD, newPassword));
            EXPECT_TRUE(TypeText(dialog, IDC_CHANGE_CONFIRM, newPassword));
            EXPECT_TRUE(Click(dialog, IDOK));
        });
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_CHANGE_PASSWORD));
        // Zero actions left means that the dialog did open and its action ran. Had it not opened,
        // the action would still be waiting here.
        EXPECT_EQ(ClearModalActions(), 0u);
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].text, "Password changed for " + image.string());
        EXPECT_EQ(answers.Asked()[0].type, MB_OK | MB_ICONINFORMATION);
        EXPECT_EQ(Text(sheet, IDC_MOUNT_PASSWORD), newPassword);
        EXPECT_TRUE(Click(sheet, ID_WIZNEXT));
        // Still the one box from the change: Next accepted the new password and key files without
        // an error message.
        EXPECT_EQ(answers.Asked().size(), 1u) << answers.Asked().back().text;
        // Pages count from 0, so 1 is the second page. The cast is to a reference and throws if
        // the window is no property sheet.
        EXPECT_EQ(dynamic_cast<CPropertySheet&>(sheet).GetActiveIndex(), 1);
        EXPECT_TRUE(Click(sheet, IDCANCEL));
    });
    EXPECT_EQ(wizard.DoModal(), IDCANCEL);
    std::string narrow(newPassword.size(), '\0');
    // The typed text is 25 bytes in UTF-8 and 23 in the code page, one byte less for each of ü and
    // ß. These shorter bytes are what the header was sealed with.
    narrow.resize(Platform::Utf8ToAnsi(newPassword.data(), newPassword.size(),
                                       reinterpret_cast<std::uint8_t*>(narrow.data()), narrow.size()));
    EXPECT_TRUE(Opens(image, narrow, {keyFile}));
}

// Walks through the header buttons of step 1 in one wizard: without an image, through each way out
// of a restore, through a completed restore, then to the change-password and backup dialogs. The
// order matters, because the later steps use the old password, which opens the image again only
// after the restore.
TEST_F(HeaderWindows, StepOneHeaderToolsNeedAnImageAndRestoreOffersABackupFirst)
{
    const fs::path image = files / "image.img";
    MakeImage(image, OLD_PASSWORD);
    const fs::path backup = files / "old.imghdr";
    BackupImageHeaderFile(image, backup, HEADER_BACKUP_V4_SIZE);
    {
        ManagerTest::SequenceGenerator generator(99);
        const std::string next = "the next password";
        ChangeImagePassword(generator, image, reinterpret_cast<const std::uint8_t*>(OLD_PASSWORD.data()),
                            static_cast<std::uint32_t>(OLD_PASSWORD.size()),
                            reinterpret_cast<const std::uint8_t*>(next.data()),
                            static_cast<std::uint32_t>(next.size()));
    }
    // A precondition and not a result: if the old password still opened the image here, its
    // opening after the restore would prove nothing.
    ASSERT_FALSE(Opens(image, OLD_PASSWORD));
    const fs::path odd = files / "odd.imghdr";
    // At 700 bytes this is neither the 512 of a V3 backup nor the 1024 of a V4 one.
    ManagerTest::WriteFile(odd, std::string(700, 'x'));

    ScriptedResponder answers;
    MountWizard wizard;
    WhenModal([&](CWnd& sheet) {
        // No image, or a path to nothing: the header tools do nothing and ask nothing.
        for (const std::string& path : {std::string(), (files / "none.img").string()}) {
            EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PATH, path));
            EXPECT_TRUE(Click(sheet, IDC_MOUNT_BACKUP_HEADER));
            EXPECT_TRUE(Click(sheet, IDC_MOUNT_RESTORE_HEADER));
        }
        // Checked after both buttons were tried with both paths, so none of the four clicks asked
        // anything.
        EXPECT_TRUE(answers.Asked().empty());
        EXPECT_TRUE(answers.FileDialogs().empty());
        EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PATH, image.string()));

        // Yes to the backup question, then Cancel in the backup dialog: abandoned, no file dialog.
        answers.Answer(IDYES);
        WhenModal([&](CWnd& dialog) {
            EXPECT_EQ(Text(dialog, IDC_BACKUP_IMAGE), image.string());
            EXPECT_TRUE(Click(dialog, IDCANCEL));
        });
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_RESTORE_HEADER));
        ASSERT_EQ(answers.Asked().size(), 1u);
        EXPECT_EQ(answers.Asked()[0].text, "Do you want to backup current header first?");
        EXPECT_EQ(answers.Asked()[0].type, MB_YESNO | MB_ICONQUESTION);
        // Cancelling the backup abandons the restore as well: the user wanted a backup first and
        // has none, so no file is asked for.
        EXPECT_TRUE(answers.FileDialogs().empty());

        // No, then Cancel of the file dialog: nothing.
        answers.Answer(IDNO);
        // No value stands for a file dialog that was cancelled.
        answers.ChooseFile(std::nullopt);
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_RESTORE_HEADER));
        ASSERT_EQ(answers.FileDialogs().size(), 1u);
        EXPECT_TRUE(answers.FileDialogs()[0].open);
        EXPECT_EQ(answers.FileDialogs()[0].title, "Open image backup header");
        EXPECT_EQ(answers.FileDialogs()[0].filters, (Filters{{"Backup files", "*.imghdr"}, {"All files", "*.*"}}));
        EXPECT_NE(answers.FileDialogs()[0].flags & OFN_DONTADDTORECENT, 0u);
        // Only the backup question was added by this attempt; cancelling the file dialog brings no
        // message of its own.
        EXPECT_EQ(answers.Asked().size(), 2u);

        // A file that is no header backup is refused; the backup itself is written back.
        answers.Answer(IDNO);
        answers.ChooseFile(odd.string());
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_RESTORE_HEADER));
        EXPECT_EQ(answers.Asked().back().text, TEXT_NOT_A_HEADER_BACKUP);
        EXPECT_EQ(answers.Asked().back().type, MB_OK | MB_ICONERROR);
        answers.Answer(IDNO);
        answers.ChooseFile(backup.string());
        answers.Answer(IDYES); // which backup replaces which header: RestoreAsksWhich... below
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_RESTORE_HEADER));
        EXPECT_EQ(answers.Asked().back().text, "Image header has been restored successfully");
        EXPECT_EQ(answers.Asked().back().type, MB_OK | MB_ICONINFORMATION);
        // The counterpart of the check before the wizard: the old password opens the image again,
        // so the backup's header is really in place.
        EXPECT_TRUE(Opens(image, OLD_PASSWORD));

        // "Change password" checks step 1 first; the dialog opens only for a password that opens the image.
        EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PASSWORD, "wrong"));
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_CHANGE_PASSWORD));
        EXPECT_EQ(answers.Asked().back().text, "Unable to open image");
        EXPECT_EQ(ClearModalActions(), 0u);
        // Works only because the restore above brought the old password back; the image would
        // refuse it otherwise.
        EXPECT_TRUE(TypeText(sheet, IDC_MOUNT_PASSWORD, OLD_PASSWORD));
        WhenModal([&](CWnd& dialog) {
            EXPECT_EQ(dialog.GetWindowText(), "Change password");
            EXPECT_TRUE(Click(dialog, IDCANCEL));
        });
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_CHANGE_PASSWORD));
        EXPECT_EQ(ClearModalActions(), 0u) << "the change-password dialog opened";

        // "Backup image header" opens its dialog for the page's image.
        WhenModal([&](CWnd& dialog) {
            EXPECT_EQ(Text(dialog, IDC_BACKUP_IMAGE), image.string());
            EXPECT_TRUE(Click(dialog, IDCANCEL));
        });
        EXPECT_TRUE(Click(sheet, IDC_MOUNT_BACKUP_HEADER));
        EXPECT_EQ(ClearModalActions(), 0u);
        EXPECT_TRUE(Click(sheet, IDCANCEL));
    });
    EXPECT_EQ(wizard.DoModal(), IDCANCEL);
}

} // namespace
