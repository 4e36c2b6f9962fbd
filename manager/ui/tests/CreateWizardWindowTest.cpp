// The create wizard, its format progress dialog and the password generator, driven by control id
// with the responder answering message boxes and file dialogs. Images are real files under a
// private root and configuration folder; a created image is checked by tollgate-cli.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include <wx/app.h>

#include "DriverFixture.h"
#include "manager/core/PasswordGenerator.h"
#include "manager/core/RandomGenerator.h"
#include "manager/ui/CColorProgress.h"
#include "manager/ui/CreateResource.h"
#include "manager/ui/CreateWizard.h"
#include "manager/ui/DialogFormatProgress.h"
#include "manager/ui/DialogGenPassword.h"
#include "manager/ui/EditPassword.h"
#include "platform/ui/Button.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/ProgressCtrl.h"
#include "platform/ui/testing/UiTesting.h"
#include "testing/FileText.h"
#include "testing/TempFolder.h"

namespace fs = std::filesystem;

namespace {

const std::string SHORT_QUESTION = "Your password is very short. Recommended length is not less then 12 symbols. Do "
                                   "you want to continue with this password?";
const std::string MISMATCH = "Passwords does not match";
const std::string PASSWORD = "correct horse battery";

CWnd& Control(CWnd& dialog, int id)
{
    CWnd* control = CWnd::FromHandle(FindControl(dialog, id));
    if (control == nullptr)
        throw std::logic_error("no control " + std::to_string(id));
    return *control;
}

std::string Text(CWnd& dialog, int id) { return Control(dialog, id).GetWindowText(); }

int Check(CWnd& dialog, int id) { return dynamic_cast<CButton&>(Control(dialog, id)).GetCheck(); }

std::string ComboText(CWnd& dialog, int id)
{
    auto& combo = dynamic_cast<CComboBox&>(Control(dialog, id));
    return combo.GetCurSel() < 0 ? std::string() : combo.GetLBText(combo.GetCurSel());
}

int ActiveStep(CWnd& wizard) { return dynamic_cast<CPropertySheet&>(wizard).GetActiveIndex(); }

// Lets the user-interface thread handle what is waiting: posted calls, paints.
void Pump()
{
    if (wxTheApp)
        wxTheApp->SafeYieldFor(nullptr, wxEVT_CATEGORY_ALL);
}

// The desktop's list of recently used files (the test display's own data folder).
std::string RecentDocuments()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    return data == nullptr ? std::string() : ManagerTest::ReadFile(fs::path(data) / "recently-used.xbel");
}

// Exit status of `tollgate-cli check image` with the password on standard input.
int CliCheck(const fs::path& image, const std::string& password, const std::vector<fs::path>& keyFiles = {})
{
#ifdef TOLLGATE_CLI_PROGRAM
    std::string command = std::string(TOLLGATE_CLI_PROGRAM) + " check '" + image.string() + "' --password-stdin";
    for (const fs::path& keyFile : keyFiles)
        command += " --keyfile '" + keyFile.string() + "'";
    command += " >/dev/null 2>&1";
    FILE* cli = ::popen(command.c_str(), "w");
    if (cli == nullptr)
        return -1;
    std::fputs((password + "\n").c_str(), cli);
    const int status = ::pclose(cli);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
    (void)image;
    (void)password;
    (void)keyFiles;
    return -1;
#endif
}

class CreateWindows : public ::testing::Test {
protected:
    void SetUp() override { GetRandomGenerator()->SetInitialized(true); }

    // Fills step 1 and goes on with Next.
    static void Step1(CWnd& wizard, const std::string& path, const std::string& size, int unit = 0)
    {
        ASSERT_TRUE(TypeText(wizard, IDC_CREATE_PATH, path));
        ASSERT_TRUE(TypeText(wizard, IDC_CREATE_SIZE, size));
        ASSERT_TRUE(PickComboEntry(wizard, IDC_CREATE_SIZE_UNIT, unit));
        ASSERT_TRUE(Click(wizard, ID_WIZNEXT));
    }

    static void Passwords(CWnd& wizard, const std::string& password, const std::string& confirm)
    {
        ASSERT_TRUE(TypeText(wizard, IDC_CREATE_PASSWORD, password));
        ASSERT_TRUE(TypeText(wizard, IDC_CREATE_CONFIRM, confirm));
    }

    std::vector<std::string> AskedTexts() const
    {
        std::vector<std::string> texts;
        for (const MessageBoxRequest& box : answers.Asked())
            texts.push_back(box.text);
        return texts;
    }

    // Runs the wizard; drive acts inside its modal loop and leaves it closed or cancels it.
    INT_PTR Run(const std::function<void(CWnd&)>& drive)
    {
        CreateWizard wizard;
        WhenModal([&](CWnd& dialog) {
            drive(dialog);
            if (dialog.IsWindowVisible())
                PressEscape(dialog);
        });
        const INT_PTR result = wizard.DoModal();
        EXPECT_EQ(ClearModalActions(), 0u);
        return result;
    }

    WindowTest::DriverFixture environment; // private root and configuration folder
    QuillonTest::TempFolder images;
    ScriptedResponder answers;
};

// Step 1 shows the model again in the unit that fits: exactly 1 GiB stays 1024 MB, more is GB.
TEST_F(CreateWindows, SizeIsShownAgainInMegabytesUpToOneGigabyte)
{
    struct Case {
        const char* size;
        int unit;
        const char* shownSize;
        const char* shownUnit;
    } const cases[] = {
        {"1", 1, "1024", "MB"}, {"1024", 0, "1024", "MB"}, {"2", 1, "2", "GB"},
        {"2048", 0, "2", "GB"}, {"1025", 0, "1", "GB"}, // shifted, not rounded
        {"16", 0, "16", "MB"},
    };
    const fs::path image = images / "size.img";
    Run([&](CWnd& wizard) {
        for (const Case& c : cases) {
            Step1(wizard, image.string(), c.size, c.unit);
            ASSERT_EQ(ActiveStep(wizard), 1) << c.size;
            ASSERT_TRUE(Click(wizard, ID_WIZBACK)); // both passwords empty: they match
            ASSERT_EQ(ActiveStep(wizard), 0);
            EXPECT_EQ(Text(wizard, IDC_CREATE_SIZE), c.shownSize) << c.size << " unit " << c.unit;
            EXPECT_EQ(ComboText(wizard, IDC_CREATE_SIZE_UNIT), c.shownUnit) << c.size << " unit " << c.unit;
            EXPECT_EQ(Text(wizard, IDC_CREATE_PATH), image.string());
        }
    });
    EXPECT_TRUE(answers.Asked().empty());
}

// Next stays on step 1 with the first failing check's message.
TEST_F(CreateWindows, StepOneRefusesWhatCannotBeCreated)
{
    struct Case {
        std::string path;
        std::string size;
        int unit;
        std::string message;
    } const cases[] = {
        {"", "16", 0, "Image path can't be empty"},
        {"", "", 0, "Image path can't be empty"},
        {"image.img", "16", 0, "Image path should be absolute"},
        {"images/image.img", "16", 0, "Image path should be absolute"},
        {"/images/image.img", "", 0, "Image size can't be zero"},
        {"/images/image.img", "0", 1, "Image size can't be zero"},
        {"/images/image.img", "-16", 0, "Image size should be a number without a sign"},
        {"/images/image.img", "+16", 0, "Image size should be a number without a sign"},
        {"/images/image.img", "16 MB", 0, "bad lexical cast: source type value could not be interpreted as target"},
        {"/images/image.img", "17592186044416", 0, "Image size is too large"},       // 2^44 MB = 2^64 bytes
        {"/images/image.img", "99999999999999999999", 0, "Image size is too large"}, // beyond 64 bits
    };
    Run([&](CWnd& wizard) {
        for (const Case& c : cases) {
            const std::size_t before = answers.Asked().size();
            ASSERT_TRUE(TypeText(wizard, IDC_CREATE_PATH, c.path));
            ASSERT_TRUE(TypeText(wizard, IDC_CREATE_SIZE, c.size));
            ASSERT_TRUE(PickComboEntry(wizard, IDC_CREATE_SIZE_UNIT, c.unit));
            ASSERT_TRUE(Click(wizard, ID_WIZNEXT));
            EXPECT_EQ(ActiveStep(wizard), 0) << c.path << " " << c.size;
            ASSERT_EQ(answers.Asked().size(), before + 1) << c.path << " " << c.size;
            EXPECT_EQ(answers.Asked().back().text, c.message);
            EXPECT_EQ(answers.Asked().back().type, MB_OK | MB_ICONERROR);
        }
        // The largest size that fits goes on (nothing is created before Finish).
        Step1(wizard, "/images/image.img", "17592186044415", 0);
        EXPECT_EQ(ActiveStep(wizard), 1);
    });
}

// Browse: a save dialog titled "Create image"; ".img" is added only to a name without extension;
// "Don't add to recent documents" (checked at first) decides the flag.
TEST_F(CreateWindows, BrowseAddsTheImageExtensionOnlyToANameWithout)
{
    struct Case {
        std::string chosen;
        std::string shown;
    } const cases[] = {
        {(images / "plain").string(), (images / "plain.img").string()},
        {(images / "named.img").string(), (images / "named.img").string()},
        {(images / "other.bin").string(), (images / "other.bin").string()},
    };
    Run([&](CWnd& wizard) {
        EXPECT_EQ(Check(wizard, IDC_CREATE_DONT_ADD_TO_RECENT), BST_CHECKED);
        for (const Case& c : cases) {
            answers.ChooseFile(c.chosen);
            ASSERT_TRUE(Click(wizard, IDC_CREATE_BROWSE));
            EXPECT_EQ(Text(wizard, IDC_CREATE_PATH), c.shown);
        }
        answers.ChooseFile(std::nullopt); // cancelled: the path stays
        ASSERT_TRUE(Click(wizard, IDC_CREATE_BROWSE));
        EXPECT_EQ(Text(wizard, IDC_CREATE_PATH), cases[2].shown);

        // Unchecked, the chosen file (with its extension) joins the desktop's recent documents.
        ASSERT_TRUE(Click(wizard, IDC_CREATE_DONT_ADD_TO_RECENT));
        answers.ChooseFile((images / "recent").string());
        ASSERT_TRUE(Click(wizard, IDC_CREATE_BROWSE));
        EXPECT_EQ(Text(wizard, IDC_CREATE_PATH), (images / "recent.img").string());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (RecentDocuments().find("recent.img") == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const std::string recent = RecentDocuments();
    EXPECT_NE(recent.find("/recent.img\""), std::string::npos) << recent;
    for (const char* kept : {"plain", "named.img", "other.bin"})
        EXPECT_EQ(recent.find(kept), std::string::npos) << kept;
    const std::vector<FileDialogRequest>& dialogs = answers.FileDialogs();
    ASSERT_EQ(dialogs.size(), 5u);
    for (std::size_t i = 0; i < dialogs.size(); ++i) {
        EXPECT_FALSE(dialogs[i].open);
        EXPECT_EQ(dialogs[i].title, "Create image");
        EXPECT_EQ(dialogs[i].filters,
                  (std::vector<std::pair<std::string, std::string>>{{"Images", "*.img"}, {"All files", "*.*"}}));
        EXPECT_TRUE(dialogs[i].flags & OFN_OVERWRITEPROMPT);
        EXPECT_EQ((dialogs[i].flags & OFN_DONTADDTORECENT) != 0, i < 4) << i;
    }
}

// The quality text and the bar's position and colour follow the first password edit. A password
// that Finish would refuse (a character the code page lacks) rates 0 bits, red, and the page says
// at once that it cannot be used, in the words of the refusal.
TEST_F(CreateWindows, PasswordQualityTextAndBarColour)
{
    struct Case {
        std::string password;
        int bits;
        int position;
        COLORREF colour;
        bool refused;
    } const cases[] = {
        {"", 0, 0, RGB(255, 0, 0), false},
        {"abcdefghiJKLM", 75, 75, RGB(129, 255, 0), false},       // 13 letters, N = 52
        {"Pässwört 日本 lang genug", 0, 0, RGB(255, 0, 0), true}, // 日本: not in Windows-1252
        {std::string(45, '7'), 150, 100, RGB(1, 255, 0), false},  // 45 digits, N = 10
        {"пароль", 0, 0, RGB(255, 0, 0), true},
        {"abcDEF", 35, 35, RGB(255, 35 * 255 / 50, 0), false},
        {"Pässwört lang genug", 151, 100, RGB(1, 255, 0), false}, // ä, ö are: 19 bytes, N = 246
    };
    Run([&](CWnd& wizard) {
        Step1(wizard, (images / "quality.img").string(), "16");
        ASSERT_EQ(ActiveStep(wizard), 1);
        EXPECT_EQ(Text(wizard, IDC_CREATE_QUALITY_TEXT), ""); // not the template's "128 bits"
        EXPECT_FALSE(Control(wizard, IDC_CREATE_PASSWORD_REFUSED).IsWindowVisible());
        EXPECT_EQ(Text(wizard, IDC_CREATE_PASSWORD_REFUSED), PASSWORD_CANNOT_BE_USED);
        EXPECT_TRUE(PASSWORD_NOT_IN_CODE_PAGE.starts_with(PASSWORD_CANNOT_BE_USED)) << "one sentence for both";
        auto& bar = dynamic_cast<CProgressCtrl&>(Control(wizard, IDC_CREATE_QUALITY_BAR));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.password);
            if (std::ranges::all_of(c.password, [](char ch) { return static_cast<unsigned char>(ch) < 0x80; })) {
                ASSERT_EQ(PasswordStrengthBits(c.password.data(), static_cast<std::int32_t>(c.password.size())),
                          c.bits);
            }
            ASSERT_TRUE(TypeText(wizard, IDC_CREATE_PASSWORD, "x"));
            ASSERT_TRUE(TypeText(wizard, IDC_CREATE_PASSWORD, c.password));
            EXPECT_EQ(Text(wizard, IDC_CREATE_QUALITY_TEXT), std::to_string(c.bits) + " bits");
            EXPECT_EQ(bar.GetPos(), c.position) << c.bits;
            EXPECT_EQ(bar.GetBarColor(), c.colour) << c.bits;
            EXPECT_EQ(Control(wizard, IDC_CREATE_PASSWORD_REFUSED).IsWindowVisible(), c.refused);
        }
        // Finish refuses it with the same sentence, and the advice after it.
        Passwords(wizard, "Pässwört 日本 lang genug", "Pässwört 日本 lang genug");
        ASSERT_TRUE(Click(wizard, ID_WIZFINISH));
        EXPECT_EQ(ActiveStep(wizard), 1);
    });
    ASSERT_EQ(answers.Asked().size(), 1u);
    EXPECT_EQ(answers.Asked()[0].text, PASSWORD_NOT_IN_CODE_PAGE);
}

// Back and Finish need matching passwords; a new password must be representable in the code
// page; the short-password question comes at 11 bytes, not at 12; No keeps step 2.
TEST_F(CreateWindows, StepTwoChecksPasswordsBeforeCreating)
{
    const fs::path image = images / "never.img";
    struct Case {
        const char* what;
        std::string password;
        std::string confirm;
        int button;
        std::vector<int> answers;
        std::vector<std::string> asked;
    } const cases[] = {
        {"lengths differ", "twelve bytes", "twelve byte", ID_WIZFINISH, {}, {MISMATCH}},
        {"same length, other text", "twelve bytes", "twelve bytez", ID_WIZFINISH, {}, {MISMATCH}},
        {"Back with different passwords", "twelve bytes", "twelve byte", ID_WIZBACK, {}, {MISMATCH}},
        {"empty without key files",
         "",
         "",
         ID_WIZFINISH,
         {},
         {"Password can't be empty, unless some key files specified"}},
        {"outside the code page",
         "пароль-пароль",
         "пароль-пароль",
         ID_WIZFINISH,
         {},
         {"This password cannot be used: Windows-1252 lacks some of its characters. Each would become '?'. "
          "Use the letters, digits and signs of that code page."}},
        {"11 bytes, No", "eleven byte", "eleven byte", ID_WIZFINISH, {IDNO}, {SHORT_QUESTION}},
        // Windows-1252 has é: 11 characters are 11 bytes in the code page (12 in UTF-8).
        {"11 code-page bytes, No", "élevenbytes", "élevenbytes", ID_WIZFINISH, {IDNO}, {SHORT_QUESTION}},
    };
    Run([&](CWnd& wizard) {
        Step1(wizard, image.string(), "1");
        for (const Case& c : cases) {
            const std::size_t before = answers.Asked().size();
            for (const int answer : c.answers)
                answers.Answer(answer);
            Passwords(wizard, c.password, c.confirm);
            ASSERT_TRUE(Click(wizard, c.button)) << c.what;
            EXPECT_EQ(ActiveStep(wizard), 1) << c.what;
            std::vector<std::string> asked;
            for (std::size_t i = before; i < answers.Asked().size(); ++i)
                asked.push_back(answers.Asked()[i].text);
            EXPECT_EQ(asked, c.asked) << c.what;
            if (!asked.empty()) {
                EXPECT_EQ(answers.Asked().back().type,
                          asked.back() == SHORT_QUESTION ? MB_YESNO | MB_ICONEXCLAMATION : MB_OK | MB_ICONERROR);
            }
        }
    });
    EXPECT_FALSE(fs::exists(image));
}

// Finish with a 12-byte password asks nothing and creates an image that the password opens;
// Twofish with a confirmed 11-byte password as well. The model holds the cipher, size and flag.
TEST_F(CreateWindows, FinishCreatesAnImageThatItsPasswordOpens)
{
    struct Case {
        const char* name;
        std::string password;
        int cipherIndex;
        bool quick;
        std::vector<int> answers;
        std::uint64_t fileLength;
    } const cases[] = {
        {"aes.img", "twelve bytes", 0, false, {}, (1u << 20) + 1024},
        {"twofish.img", "eleven byte", 1, true, {IDYES}, (2u << 20) + 1024},
    };
    for (const Case& c : cases) {
        const fs::path image = images / c.name;
        const std::size_t before = answers.Asked().size();
        for (const int answer : c.answers)
            answers.Answer(answer);
        CreateWizard wizard;
        WhenModal([&](CWnd& dialog) {
            ASSERT_TRUE(TypeText(dialog, IDC_CREATE_PATH, image.string()));
            ASSERT_TRUE(TypeText(dialog, IDC_CREATE_SIZE, c.quick ? "2" : "1"));
            if (c.quick) {
                ASSERT_TRUE(Click(dialog, IDC_CREATE_QUICK_FORMAT));
            }
            ASSERT_TRUE(Click(dialog, ID_WIZNEXT));
            Passwords(dialog, c.password, c.password);
            ASSERT_TRUE(PickComboEntry(dialog, IDC_CREATE_CIPHER, c.cipherIndex));
            ASSERT_TRUE(Click(dialog, ID_WIZFINISH));
        });
        EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH) << c.name;
        // Where the new image is; without a driver nothing is offered.
        ASSERT_EQ(answers.Asked().size(), before + c.answers.size() + 1) << c.name;
        EXPECT_EQ(answers.Asked().back().text, "Created " + image.string());
        EXPECT_EQ(answers.Asked().back().type, MB_OK | MB_ICONINFORMATION);
        EXPECT_FALSE(wizard.Model().MountWanted());
        EXPECT_EQ(wizard.Model().cipher, c.cipherIndex + 1);
        EXPECT_EQ(wizard.Model().quickFormat, c.quick);
        ASSERT_TRUE(fs::exists(image)) << c.name;
        EXPECT_EQ(fs::file_size(image), c.fileLength) << c.name;
#ifndef TOLLGATE_CLI_PROGRAM
        GTEST_SKIP() << "tollgate-cli is not part of this build";
#endif
        EXPECT_EQ(CliCheck(image, c.password), 0) << c.name;
        EXPECT_NE(CliCheck(image, c.password + "x"), 0) << c.name;
    }
}

// Key files stand in for the password: an empty password with key files is still asked about;
// a key file that is gone is refused; the image opens with the key files alone.
TEST_F(CreateWindows, KeyFilesAloneAfterTheShortPasswordQuestion)
{
    const fs::path image = images / "keyed.img";
    const fs::path keyFile = images / "key.bin";
    std::ofstream(keyFile) << "the key file's bytes";
    CreateWizard wizard;
    WhenModal([&](CWnd& dialog) {
        Step1(dialog, image.string(), "1");
        answers.ChooseFile(keyFile.string());
        WhenModal([&](CWnd& keyFiles) {
            EXPECT_EQ(keyFiles.GetWindowText(), "Key files");
            EXPECT_TRUE(Click(keyFiles, 1014)); // "&Add File"
            EXPECT_TRUE(Click(keyFiles, IDOK));
        });
        ASSERT_TRUE(Click(dialog, IDC_CREATE_KEY_FILES));
        answers.Answer(IDNO);
        ASSERT_TRUE(Click(dialog, ID_WIZFINISH));
        EXPECT_EQ(ActiveStep(dialog), 1);

        fs::rename(keyFile, images / "moved.bin");
        ASSERT_TRUE(Click(dialog, ID_WIZFINISH));
        EXPECT_EQ(ActiveStep(dialog), 1);
        fs::rename(images / "moved.bin", keyFile);

        answers.Answer(IDYES);
        ASSERT_TRUE(Click(dialog, ID_WIZFINISH));
    });
    EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);
    EXPECT_EQ(AskedTexts(), (std::vector<std::string>{SHORT_QUESTION, "Not all specified key files exists",
                                                      SHORT_QUESTION, "Created " + image.string()}));
    EXPECT_EQ(wizard.Model().keyFiles, (std::vector<fs::path>{keyFile}));
    EXPECT_EQ(CliCheck(image, "", {keyFile}), 0);
    EXPECT_NE(CliCheck(image, ""), 0);
}

// The file exists already: the creation's error is shown and the wizard stays on step 2, with
// the existing file untouched.
TEST_F(CreateWindows, CreatingOverAnExistingFileShowsTheErrorAndStaysOnStepTwo)
{
    const fs::path image = images / "existing.img";
    std::ofstream(image) << "precious";
    Run([&](CWnd& wizard) {
        Step1(wizard, image.string(), "1");
        Passwords(wizard, PASSWORD, PASSWORD);
        ASSERT_TRUE(Click(wizard, ID_WIZFINISH));
        EXPECT_EQ(ActiveStep(wizard), 1);
        EXPECT_TRUE(wizard.IsWindowVisible());
    });
    EXPECT_EQ(AskedTexts(), (std::vector<std::string>{"[CreateImage: unable to create image file] File exists (17)"}));
    EXPECT_EQ(ManagerTest::ReadFile(image), "precious");
}

// While a 1 GiB image is filled the user-interface thread keeps handling events, the bar rises and
// the percentage above it with it; Cancel closes the progress dialog at once, and the wizard
// closes once the creation has stopped, offering to delete the partly filled file: No keeps it,
// Yes deletes it.
TEST_F(CreateWindows, CancelDuringCreationAnswersAtOnceAndTheWizardClosesAfterTheCreationStops)
{
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDNO ? "No" : "Yes");
        const fs::path image = images / (answer == IDNO ? "kept.img" : "deleted.img");
        std::vector<int> positions;
        std::vector<std::string> statuses;
        std::chrono::steady_clock::duration cancelTook{};
        bool closedAtOnce = false;
        const std::size_t before = answers.Asked().size();
        CreateWizard wizard;
        WhenModal([&](CWnd& dialog) {
            Step1(dialog, image.string(), "1", 1);
            Passwords(dialog, PASSWORD, PASSWORD);
            WhenModal([&](CWnd& progress) {
                EXPECT_EQ(progress.GetWindowText(), "Formating image...");
                auto& bar = dynamic_cast<CProgressCtrl&>(Control(progress, IDC_FORMAT_PROGRESS));
                int lower = -1, upper = -1;
                bar.GetRange(lower, upper);
                EXPECT_EQ(lower, 0);
                EXPECT_EQ(upper, 100);
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
                while (positions.size() < 3 && std::chrono::steady_clock::now() < deadline) {
                    Pump();
                    if (bar.GetPos() > 0 && (positions.empty() || bar.GetPos() > positions.back())) {
                        positions.push_back(bar.GetPos());
                        statuses.push_back(Control(progress, IDC_FORMAT_STATUS).GetWindowText());
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                answers.Answer(answer);
                const auto start = std::chrono::steady_clock::now();
                EXPECT_TRUE(Click(progress, IDCANCEL));
                closedAtOnce = !progress.IsWindowVisible();
                cancelTook = std::chrono::steady_clock::now() - start;
            });
            ASSERT_TRUE(Click(dialog, ID_WIZFINISH));
        });
        EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);
        EXPECT_EQ(positions.size(), 3u) << "the bar did not rise while the image was filled";
        EXPECT_TRUE(positions.empty() || positions.back() < 100);
        // The text above the bar says the bar's percentage (it may have moved on in between).
        for (std::size_t i = 0; i < statuses.size(); ++i) {
            const int said = std::atoi(statuses[i].c_str());
            EXPECT_TRUE(statuses[i].find("% done") != std::string::npos && said >= positions[i]) << statuses[i];
        }
        EXPECT_TRUE(closedAtOnce);
        EXPECT_LT(cancelTook, std::chrono::milliseconds(200));
        ASSERT_EQ(answers.Asked().size(), before + 1);
        EXPECT_EQ(answers.Asked().back().text, "Image creation cancelled; the partly filled image was left in place: " +
                                                   image.string() + "\n\nDelete the partly filled file?");
        EXPECT_EQ(answers.Asked().back().type, MB_YESNO | MB_ICONQUESTION);
        if (answer == IDNO)
            EXPECT_EQ(fs::file_size(image), (1ull << 30) + 1024);
        else
            EXPECT_FALSE(fs::exists(image));
    }
}

// A creation that ends before the dialog's window exists still closes the dialog, with IDOK.
TEST_F(CreateWindows, ProgressDialogClosesItselfWhenTheCreationEndedBeforeItsWindow)
{
    const fs::path image = images / "early.img";
    const std::string password = "early password";
    DialogFormatProgress dialog(image, 1 << 20, 1, reinterpret_cast<const std::uint8_t*>(password.data()),
                                static_cast<std::uint32_t>(password.size()), true);
    // A quick format of 1 MiB is done in a moment: the file has its length, and then some.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::error_code error;
    while (fs::file_size(image, error) != (1u << 20) + 1024 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    bool stillOpen = false;
    WhenModal([&](CWnd& progress) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (progress.IsWindowVisible() && std::chrono::steady_clock::now() < until) {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stillOpen = progress.IsWindowVisible();
        if (stillOpen) {
            EXPECT_TRUE(Click(progress, IDCANCEL));
        }
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    ClearModalActions();
    EXPECT_FALSE(stillOpen);
    dialog.WaitForCreation();
    EXPECT_FALSE(dialog.StoppedByCancel());
    EXPECT_EQ(CliCheck(image, password), 0);
}

// The generator's check boxes choose the pool; the custom set's edit is enabled exactly while its
// box is checked.
TEST_F(CreateWindows, GeneratorPoolsAndCustomSet)
{
    struct Case {
        const char* what;
        std::vector<int> clicks; // boxes toggled from the defaults (upper, lower, numbers)
        std::string custom;
        std::string length;
        std::string allowed; // every character shown is one of these; empty: nothing shown
        std::string message; // a refusal instead
    } const cases[] = {
        {"numbers only", {IDC_GEN_UPPER, IDC_GEN_LOWER}, "", "8", "0123456789", ""},
        {"upper, easy to read",
         {IDC_GEN_LOWER, IDC_GEN_NUMBERS, IDC_GEN_EASY_TO_READ},
         "",
         "30",
         "ABCDEFGHJKLMNPQRSTUVWXYZ",
         ""},
        {"numbers, easy to read", {IDC_GEN_UPPER, IDC_GEN_LOWER, IDC_GEN_EASY_TO_READ}, "", "30", "23456789", ""},
        {"custom set only", {IDC_GEN_UPPER, IDC_GEN_LOWER, IDC_GEN_NUMBERS, IDC_GEN_CUSTOM}, "xyxy€", "30", "xy€", ""},
        {"no class", {IDC_GEN_UPPER, IDC_GEN_LOWER, IDC_GEN_NUMBERS}, "", "10", "", ""},
        {"length 0", {}, "", "0", "", "The password length should be from 1 to 1024 characters"},
        {"length above the largest", {}, "", "1025", "", "The password length should be from 1 to 1024 characters"},
        {"custom set outside the code page",
         {IDC_GEN_CUSTOM},
         "abж",
         "10",
         "",
         "The custom set holds characters that the Windows-1252 code page cannot represent: ж"},
    };
    for (const Case& c : cases) {
        const std::size_t before = answers.Asked().size();
        DialogGenPassword dialog;
        WhenModal([&](CWnd& generator) {
            EXPECT_EQ(generator.GetWindowText(), "Generate password");
            const std::pair<int, int> defaults[] = {
                {IDC_GEN_UPPER, BST_CHECKED},          {IDC_GEN_LOWER, BST_CHECKED},
                {IDC_GEN_NUMBERS, BST_CHECKED},        {IDC_GEN_SPECIAL, BST_UNCHECKED},
                {IDC_GEN_EASY_TO_READ, BST_UNCHECKED}, {IDC_GEN_CUSTOM, BST_UNCHECKED}};
            for (const auto& [id, state] : defaults)
                EXPECT_EQ(Check(generator, id), state) << id;
            EXPECT_EQ(Text(generator, IDC_GEN_LENGTH), "20");
            EXPECT_FALSE(Control(generator, IDC_GEN_CUSTOM_SET).IsWindowEnabled());
            for (const int id : c.clicks)
                ASSERT_TRUE(Click(generator, id));
            EXPECT_EQ(Control(generator, IDC_GEN_CUSTOM_SET).IsWindowEnabled(),
                      Check(generator, IDC_GEN_CUSTOM) == BST_CHECKED);
            if (!c.custom.empty()) {
                ASSERT_TRUE(TypeText(generator, IDC_GEN_CUSTOM_SET, c.custom));
            }
            ASSERT_TRUE(TypeText(generator, IDC_GEN_LENGTH, c.length));
            ASSERT_TRUE(Click(generator, IDC_GEN_GENERATE));
            const std::string first = Text(generator, IDC_GEN_PASSWORD);
            ASSERT_TRUE(Click(generator, IDC_GEN_GENERATE));
            const std::string shown = Text(generator, IDC_GEN_PASSWORD);
            if (c.allowed.empty()) {
                EXPECT_EQ(shown, "") << c.what;
            } else {
                const wxString wide = wxString::FromUTF8(shown);
                EXPECT_EQ(wide.length(), std::stoul(c.length)) << c.what;
                const wxString allowed = wxString::FromUTF8(c.allowed);
                for (const wxUniChar ch : wide)
                    EXPECT_NE(allowed.Find(ch), wxNOT_FOUND) << c.what << ": " << shown;
                EXPECT_NE(shown, first) << c.what << ": the second press shows a new password";
            }
            if (!c.custom.empty() || Check(generator, IDC_GEN_CUSTOM) == BST_CHECKED) {
                ASSERT_TRUE(Click(generator, IDC_GEN_CUSTOM));
                EXPECT_EQ(Control(generator, IDC_GEN_CUSTOM_SET).IsWindowEnabled(),
                          Check(generator, IDC_GEN_CUSTOM) == BST_CHECKED);
            }
            EXPECT_TRUE(Click(generator, IDOK));
        });
        EXPECT_EQ(dialog.DoModal(), IDOK) << c.what;
        std::vector<std::string> asked;
        for (std::size_t i = before; i < answers.Asked().size(); ++i)
            asked.push_back(answers.Asked()[i].text);
        const std::vector<std::string> expected =
            c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message, c.message};
        EXPECT_EQ(asked, expected) << c.what;
    }
}

} // namespace
