// tollgate-cli run as a process against a private system root and a private configuration
// folder. Passwords go in on standard input (--password-stdin) or are typed at a pseudo-terminal.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CliProcess.h"
#include "crypto/ImageHeader.h"
#include "platform/system/DeviceHandle.h"
#include "platform/system/ServiceManager.h"
#include "testing/DriverAvailability.h"
#include "testing/ServiceTestSupport.h"
#include "testing/SmallFileSystem.h"
#include "testing/TestUsers.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using CliTest::Result;

const std::string Program = TOLLGATE_CLI_PROGRAM;

// The expected length of an image file: the size is cut down to whole units of 512 bytes, and the
// data begins after 1024 bytes. For 100000 that is 100000 - 160 + 1024 = 100864, for 1 MiB it is
// 1049600.
std::uint64_t ImageFileLength(std::uint64_t size) { return size - size % 512 + 1024; }

// Gives each test a root folder of its own and helpers that run the program inside it. The program
// is a separate process, so a test reaches it through arguments, standard input, the environment
// and files, and judges it by its exit code, its output and what is left on disk. No driver is
// registered in this root; the tests that need one use the derived fixture further down.
class TollgateCli : public ::testing::Test {
protected:
    ServiceTest::TempRoot root;
    // Built from root, so it has to stay declared after it: members are initialised in the order
    // of their declaration.
    fs::path config = root / "config";

    CliTest::Environment Environment() const
    {
        // Root, configuration and home all lie in the temporary folder, so that a run does not
        // touch the tester's own. In the child they replace inherited variables of the same names;
        // the rest of the environment is passed on.
        return {{"QUILLON_ROOT", root.Path().string()},
                {"XDG_CONFIG_HOME", config.string()},
                {"HOME", root.Path().string()}};
    }

    std::vector<std::string> Arguments(const std::vector<std::string>& arguments) const
    {
        // The program's path comes first because the child is started with execve on argv[0]: it
        // is both the file to run and the name the program sees.
        std::vector<std::string> all{Program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }

    Result Cli(const std::vector<std::string>& arguments, const std::string& input = {}) const
    {
        // With no input given, Run closes the child's standard input at once, so a command that
        // reads a password from it meets the end of input instead of waiting.
        return CliTest::Run(Arguments(arguments), input, Environment());
    }

    fs::path Path(const std::string& name) const { return root / name; }

    // A quick-formatted image (1 MiB unless said otherwise) with the given password and options.
    void CreateImage(const std::string& name, const std::string& password, std::vector<std::string> options = {},
                     const std::string& size = "1M")
    {
        // The password comes from standard input, so no terminal is needed, and no file system is
        // made, so no driver is needed either. Extra options go behind the fixed ones.
        std::vector<std::string> arguments{"create", Path(name).string(), "--size",          size, "--filesystem",
                                           "none",   "--quick",           "--password-stdin"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        const Result result = Cli(arguments, password + "\n");
        // A failed ASSERT leaves only the function it stands in: the calling test is marked as
        // failed but goes on, without its image.
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }

    void WriteFile(const std::string& name, const std::string& content) const
    {
        ServiceTest::WriteFile(Path(name), content);
    }
};

// --- Usage

struct UsageCase {
    std::vector<std::string> arguments;
    std::string reason; // part of the message before the usage text
};

// The commands run with an empty standard input and in a root without a driver, so exit code 2
// also shows that the arguments are judged before a password is read or a driver is looked for.
TEST_F(TollgateCli, BadUsageExitsWithTwoAndTheUsageText)
{
    // The size cases sit on the edges. 17179869184G is 2^34 * 2^30 and 16777216T is 2^24 * 2^40,
    // both exactly 2^64, one more than 64 bits can hold; a product that wrapped round would come
    // out as 0 and bring the message about zero instead. 65535 and 63KiB (64512) lie just below
    // the smallest size, 65536.
    const std::vector<UsageCase> cases = {
        {{}, "No command given"},
        {{"frobnicate"}, "Unknown command: frobnicate"},
        {{"create"}, "wrong number of arguments"},
        {{"create", "a.img"}, "create needs --size"},
        {{"create", "a.img", "--size", "12X"}, "SIZE is a number"},
        {{"create", "a.img", "--size", "M"}, "SIZE is a number"},
        {{"create", "a.img", "--size", "-5"}, "SIZE is a number"},
        {{"create", "a.img", "--size", "99999999999999999999"}, "SIZE is too large"},
        {{"create", "a.img", "--size", "17179869184G"}, "SIZE is too large"},
        {{"create", "a.img", "--size", "16777216T"}, "SIZE is too large"},
        {{"create", "a.img", "--size", "1KB"}, "SIZE is a number"},
        {{"create", "a.img", "--size", "1.5G"}, "SIZE is a number"},
        {{"create", "a.img", "--size", "0"}, "Image size can't be zero"},
        {{"create", "a.img", "--size", "65535"}, "below 64K, the smallest image a file system fits in"},
        {{"create", "a.img", "-s", "63KiB"}, "below 64K"},
        {{"create", "a.img", "--size", "1M", "--cipher", "serpent"}, "--cipher takes aes or twofish"},
        {{"create", "a.img", "--size", "1M", "--size", "2M"}, "--size may be given only once"},
        {{"create", "a.img", "--size", "1M", "--force"}, "create takes --force only with --quick"},
        {{"mount", "a.img"}, "wrong number of arguments"},
        {{"mount", "a.img", "7"}, "A drive letter is one of A to Z"},
        {{"mount", "a.img", "XY"}, "A drive letter is one of A to Z"},
        {{"mount", "a.img", "X", "--password"}, "mount has no option --password"},
        {{"mount", "a.img", "X", "--auto-dismount", "soon"}, "--auto-dismount takes a duration such as 90s"},
        {{"mount", "a.img", "X", "--auto-dismount", "1.5h"}, "--auto-dismount takes a duration such as 90s"},
        {{"mount", "a.img", "X", "--auto-dismount", "-1"}, "--auto-dismount takes a duration such as 90s"},
        {{"mount", "a.img", "X", "--auto-dismount"}, "--auto-dismount needs a value"},
        {{"list", "extra"}, "wrong number of arguments"},
        {{"list", "--json=yes"}, "--json takes no value"},
        {{"list", "--wait", "soon"}, "--wait takes a number of seconds from 0 to 86400"},
        {{"check", "a.img", "--wait", "1"}, "check has no option --wait"},
        {{"dismount"}, "dismount needs a drive letter or --all"},
        {{"dismount", "X", "--all"}, "either a drive letter or --all"},
        {{"check", "a.img", "--keyfile"}, "--keyfile needs a value"},
        {{"check", "a.img", "-p"}, "check has no option -p"},
        {{"create", "a.img", "-s"}, "-s needs a value"},
        {{"backup-header", "a.img", "b.hdr", "--version", "v5"}, "--version takes v3 or v4"},
        {{"restore-header", "a.img"}, "wrong number of arguments"},
        {{"favorites", "remove"}, "favorites remove: wrong number of arguments"},
        {{"favorites", "remove", "first"}, "favorites remove takes the index"},
        {{"favorites", "clear"}, "favorites takes list, add, remove or mount"},
        {{"favorites", "add", "a.img"}, "favorites add: wrong number of arguments"},
        {{"favorites", "mount", "0", "--letter", "77"}, "A drive letter is one of A to Z"},
        {{"generate-password", "--length", "0"}, "--length takes a number from 1 to 1024"},
        {{"generate-password", "--length", "1025"}, "--length takes a number from 1 to 1024"},
        {{"generate-password", "--length", "ten"}, "--length takes a number from 1 to 1024"},
        {{"strength", "secret"}, "wrong number of arguments"},
    };
    for (const UsageCase& usage : cases) {
        SCOPED_TRACE(::testing::PrintToString(usage.arguments));
        const Result result = Cli(usage.arguments);
        EXPECT_EQ(result.exitCode, 2);
        // The reason is searched for as a part, since the program's name stands before it and the
        // usage text after it. Standard output has to stay empty, so that a script does not take
        // an error for a result.
        EXPECT_NE(result.err.find(usage.reason), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("Usage: tollgate-cli "), std::string::npos) << result.err;
        EXPECT_EQ(result.out, "");
    }
}

TEST_F(TollgateCli, PasswordsAreNeverTakenFromTheCommandLineOrShownInErrors)
{
    // Only half of the doubled word is searched for, so that an echo of just a part of the value
    // is caught as well.
    const Result inline_ = Cli({"check", Path("a.img").string(), "--password=hunter2hunter2"});
    EXPECT_EQ(inline_.exitCode, 2);
    EXPECT_EQ(inline_.err.find("hunter2"), std::string::npos) << inline_.err;

    // A password in the environment is not looked at: without a terminal there is nothing to read.
    CreateImage("a.img", "correct horse battery");
    // The password is the right one for the image, so a program that took it from either variable
    // would end with 0. Run starts the child in a session without a terminal, which leaves the
    // prompt nowhere to ask: exit code 1.
    CliTest::Environment environment = Environment();
    environment.emplace_back("PASSWORD", "correct horse battery");
    environment.emplace_back("QUILLON_PASSWORD", "correct horse battery");
    const Result fromEnvironment = CliTest::Run(Arguments({"check", Path("a.img").string()}), "", environment);
    EXPECT_EQ(fromEnvironment.exitCode, 1);
    EXPECT_NE(fromEnvironment.err.find("No terminal to read the password from"), std::string::npos)
        << fromEnvironment.err;
}

// --- Password input on standard input

TEST_F(TollgateCli, StandardInputLineEndsAreRemoved)
{
    CreateImage("a.img", "line end test");
    const fs::path image = Path("a.img");
    // A line feed, a carriage return with a line feed, and the bare end of input all end the line,
    // and none of them becomes part of the password.
    for (const std::string input : {"line end test\n", "line end test\r\n", "line end test"}) {
        SCOPED_TRACE(::testing::PrintToString(input));
        const Result result = Cli({"check", image.string(), "--password-stdin"}, input);
        EXPECT_EQ(result.exitCode, 0) << result.err;
    }
    // Only the first line counts; a trailing space is part of the password.
    for (const std::string input : {"line end test \n", "other\nline end test\n", " line end test\n"}) {
        // The first lines here are the password with a space behind it, another word with the
        // right password only in the second line, and the password with a space before it. Nothing
        // but the line end is trimmed, so all three are wrong passwords.
        SCOPED_TRACE(::testing::PrintToString(input));
        const Result result = Cli({"check", image.string(), "--password-stdin"}, input);
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_EQ(result.err, "Wrong password\n");
    }
}

TEST_F(TollgateCli, StandardInputFailures)
{
    CreateImage("a.img", "some password");
    const std::string image = Path("a.img").string();

    // No line at all is a failure of its own, unlike the lone line feed in NewPasswordRules, which
    // counts as an empty password.
    const Result empty = Cli({"check", image, "--password-stdin"}, "");
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.err, "No password on standard input\n");

    // The limit is tried from both sides: 513 bytes are refused here and 512 pass below. The
    // second try uses strength, which needs no image sealed with such a password.
    const Result tooLong = Cli({"check", image, "--password-stdin"}, std::string(513, 'x') + "\n");
    EXPECT_EQ(tooLong.exitCode, 1);
    EXPECT_EQ(tooLong.err, "The password is longer than 512 bytes\n");

    const Result longest = Cli({"strength", "--password-stdin"}, std::string(512, 'x') + "\n");
    EXPECT_EQ(longest.exitCode, 0) << longest.err;

    // passwd needs two lines: the current password, then the new one.
    const Result oneLine = Cli({"passwd", image, "--password-stdin"}, "some password\n");
    // The line given is the image's right password, so what fails is the reading of the second
    // one.
    EXPECT_EQ(oneLine.exitCode, 1);
    EXPECT_EQ(oneLine.err, "No password on standard input\n");
}

TEST_F(TollgateCli, NewPasswordRules)
{
    // An empty password needs key files.
    const Result empty =
        Cli({"create", Path("a.img").string(), "--size", "1M", "--filesystem", "none", "--quick", "--password-stdin"},
            "\n");
    EXPECT_EQ(empty.exitCode, 1);
    EXPECT_EQ(empty.err, "Password can't be empty, unless some key files specified\n");
    // A refused password must not leave an image behind, not even an empty file.
    EXPECT_FALSE(fs::exists(Path("a.img")));

    // The same empty line is accepted once a key file takes part, both when the image is made and
    // when it is opened.
    WriteFile("key", "key file bytes");
    CreateImage("b.img", "", {"--keyfile", Path("key").string()});
    const Result withKey =
        Cli({"check", Path("b.img").string(), "--keyfile", Path("key").string(), "--password-stdin"}, "\n");
    EXPECT_EQ(withKey.exitCode, 0) << withKey.err;
}

// Passwords are sealed in the Windows-1252 code page: new ones must reach it whole; existing
// ones are taken as before ('?' for what it lacks), with a warning.
const std::string NotInCodePage =
    "The password holds characters that the Windows-1252 code page cannot represent; each would become '?'. "
    "Use the letters, digits and signs of that code page\n";
const std::string LossyWarning = "Warning: the password holds characters that the Windows-1252 code page cannot "
                                 "represent; each is taken as '?', as when such a password sealed an image\n";
// Twelve letters of two bytes each in UTF-8, 24 bytes in all. In the code page each letter becomes
// one '?', so the password shrinks to twelve of them.
const std::string TwelveCyrillic = "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"
                                   "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xBE\xD0\xBB\xD1\x8C"; // "парольпароль"

TEST_F(TollgateCli, NewPasswordsMustFitTheCodePage)
{
    // Some literals are split behind an escape because \x takes in as many hexadecimal digits as
    // follow: in one piece, \x82 and abcdefgh would be read as the single number 82abcdef. The
    // last two cases are ASCII but for one character, which is enough for a refusal.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"Cyrillic", TwelveCyrillic},
        {"CJK", "\xE5\xAF\x86\xE7\xA0\x81\xE5\xAF\x86\xE7\xA0\x81\xE5\xAF\x86\xE7\xA0\x81\xE5\xAF\x86\xE7\xA0\x81"
                "\xE5\xAF\x86\xE7\xA0\x81\xE5\xAF\x86\xE7\xA0\x81"},
        {"emoji among ASCII", "correct horse \xF0\x9F\x94\x91"},
        {"one Polish letter", "zaba\xC5\x82"
                              "abcdefgh"},
    };
    for (const auto& [name, password] : refused) {
        SCOPED_TRACE(name);
        // The same file name serves each turn: a refused create leaves no file, as checked below,
        // so the next turn does not fail over an existing one.
        const Result create = Cli(
            {"create", Path("r.img").string(), "--size", "1M", "--filesystem", "none", "--quick", "--password-stdin"},
            password + "\n");
        EXPECT_EQ(create.exitCode, 1);
        EXPECT_EQ(create.err, NotInCodePage);
        EXPECT_FALSE(fs::exists(Path("r.img")));
        // strength holds the password to the rule for new ones too, and prints no figure next to
        // the error.
        const Result strength = Cli({"strength", "--password-stdin"}, password + "\n");
        EXPECT_EQ(strength.exitCode, 1);
        EXPECT_EQ(strength.err, NotInCodePage);
        EXPECT_EQ(strength.out, "");
    }

    // Everything the code page holds is taken, the five bytes it leaves undefined included: they
    // open the image, and '?' in their place does not.
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"Latin-1 accents", "mot de passe \xC3\xA9t\xC3\xA9"},
        {"1252 specials", "\xE2\x82\xAC"
                          "uro\xE2\x84\xA2 \xC5\xA0\xC5\xA1 \xC6\x92 \xC5\xB8!!"},
        {"undefined bytes", "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"
                            "1234567"},
    };
    for (const auto& [name, password] : accepted) {
        SCOPED_TRACE(name);
        // create refuses an existing file, so the image of the turn before has to go first.
        fs::remove(Path("a.img"));
        CreateImage("a.img", password);
        const Result check = Cli({"check", Path("a.img").string(), "--password-stdin"}, password + "\n");
        EXPECT_EQ(check.exitCode, 0);
        EXPECT_EQ(check.err, "");
    }
    // The image is now the one sealed with the five undefined bytes and 1234567. Had they been
    // turned into '?' when it was made, this password would open it.
    EXPECT_EQ(Cli({"check", Path("a.img").string(), "--password-stdin"}, "?????1234567\n").err, "Wrong password\n");
    // One character of two bytes in UTF-8 is counted as the single byte it has in the code page,
    // hence 8 bits.
    EXPECT_EQ(Cli({"strength", "--password-stdin"}, "\xC2\x81\n").out, "8 bits\n");

    // passwd refuses the new password and leaves the header alone.
    const std::string before = ServiceTest::ReadFile(Path("a.img"));
    // The first line is the image's real password, so the refusal can only come from the second.
    const Result passwd =
        Cli({"passwd", Path("a.img").string(), "--password-stdin"}, "\xC2\x81\xC2\x8D\xC2\x8F\xC2\x90\xC2\x9D"
                                                                    "1234567\n" +
                                                                        TwelveCyrillic + "\n");
    EXPECT_EQ(passwd.exitCode, 1);
    EXPECT_EQ(passwd.err, NotInCodePage);
    EXPECT_EQ(ServiceTest::ReadFile(Path("a.img")), before);

    // A custom set for the generator too; the undefined bytes come back as the characters given.
    const Result custom = Cli({"generate-password", "--custom",
                               "ab\xD0\x96\xE4\xB8\xAD"
                               "c\xD0\x96"});
    EXPECT_EQ(custom.exitCode, 1);
    // The set was a, b, a Cyrillic letter, a Chinese one, c and the Cyrillic letter again. The
    // message names what does not fit in the order of first appearance, each character once, and
    // leaves out the letters that do fit.
    EXPECT_EQ(
        custom.err,
        "The custom set holds characters that the Windows-1252 code page cannot represent: \xD0\x96\xE4\xB8\xAD\n");
    // A pool of a single character makes the drawn password predictable: three times U+0090,
    // written back as its two bytes of UTF-8.
    EXPECT_EQ(Cli({"generate-password", "--length", "3", "--custom", "\xC2\x90"}).out, "\xC2\x90\xC2\x90\xC2\x90\n");
}

TEST_F(TollgateCli, ExistingPasswordsOutsideTheCodePageStillOpenWithAWarning)
{
    // What a password of twelve Cyrillic letters was sealed as.
    CreateImage("a.img", "????????????");
    const std::string image = Path("a.img").string();
    // Each of the twelve letters is taken as '?', which gives the very password the image was
    // sealed with. The warning goes to standard error and does not change the exit code.
    const Result check = Cli({"check", image, "--password-stdin"}, TwelveCyrillic + "\n");
    EXPECT_EQ(check.exitCode, 0);
    EXPECT_EQ(check.err, LossyWarning);
    // Only the current password lies outside the code page. The warning is expected once, so the
    // new password brings none of its own.
    const Result passwd = Cli({"passwd", image, "--password-stdin"}, TwelveCyrillic + "\nnew password\n");
    EXPECT_EQ(passwd.exitCode, 0);
    EXPECT_EQ(passwd.err, LossyWarning);
    // The password is now plain ASCII, and the image opens without the warning: nothing of the old
    // password lingers in the header.
    const Result changed = Cli({"check", image, "--password-stdin"}, "new password\n");
    EXPECT_EQ(changed.exitCode, 0);
    EXPECT_EQ(changed.err, "");
}

// --- Image life cycle without the driver

TEST_F(TollgateCli, CreateMakesAnImageOfTheSizeGiven)
{
    // Suffixes count in powers of 1024, as capitals or small letters, and with or without the iB:
    // 96kib is 98304 bytes. 100000 is the one size here that is not a multiple of 512; it loses
    // its last 160 bytes.
    const std::vector<std::pair<std::string, std::uint64_t>> sizes = {
        {"65536", 65536}, {"100000", 100000}, {"64K", 64 << 10},  {"96kib", 96 << 10}, {"1M", 1 << 20},
        {"2m", 2 << 20},  {"3MiB", 3 << 20},  {"1G", 1ull << 30}, {"1GiB", 1ull << 30}};
    // Each image gets a number in its name, since create does not write over an existing file.
    int n = 0;
    for (const auto& [text, bytes] : sizes) {
        SCOPED_TRACE(text);
        const fs::path image = Path("size" + std::to_string(n++) + ".img");
        const Result result =
            Cli({"create", image.string(), "--size", text, "--filesystem", "none", "--quick", "--password-stdin"},
                "a password of some length\n");
        ASSERT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(fs::file_size(image), ImageFileLength(bytes));
        // Standard error is a pipe here, so progress comes as lines and not as a bar. It has to
        // end at 100 even with --quick, where there is little to fill.
        EXPECT_TRUE(result.err.ends_with("100%\n")) << result.err;
        EXPECT_EQ(result.out, "Created " + image.string() + "\n");
        const Result check = Cli({"check", image.string(), "--password-stdin"}, "a password of some length\n");
        EXPECT_EQ(check.exitCode, 0) << check.err;
    }
}

TEST_F(TollgateCli, CreateReportsProgressAndRefusesAnExistingFile)
{
    // Without --quick the whole data area is filled, which gives the progress something to report.
    const Result result = Cli({"create", Path("a.img").string(), "--size", "2M", "--filesystem", "none", "--cipher",
                               "twofish", "--password-stdin"},
                              "twofish password\n");
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // On standard error, every tenth at least (and more only once a second), ending at 100;
    // standard output holds the result alone.
    EXPECT_EQ(result.out, "Created " + Path("a.img").string() + "\n");
    // ProgressDisplay holds a line back only while the percent stays in the same tenth, so the
    // first percent reached in a new tenth is written however fast the fill runs.
    for (const std::string tenth : {"0%\n", "10%\n", "50%\n", "90%\n"})
        EXPECT_NE(result.err.find(tenth), std::string::npos) << result.err;
    EXPECT_TRUE(result.err.ends_with("\n100%\n")) << result.err;
    // 0 to 100 are 101 values, and a percent equal to the last one shown is not written again, so
    // a fill that only moves forward cannot give more lines.
    EXPECT_LE(std::count(result.err.begin(), result.err.end(), '\n'), 101);
    // -qc is two short options in one word: -q, which silences the progress, and -c, whose value
    // follows as the next argument.
    const Result quiet = Cli(
        {"create", Path("q.img").string(), "-s", "2M", "--filesystem", "none", "-qc", "twofish", "--password-stdin"},
        "quiet password\n");
    ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");

    const std::string before = ServiceTest::ReadFile(Path("a.img"));
    // The size differs from that of the first run, so a create that opened the old file and
    // resized it would show in the comparison below and not only in the exit code.
    const Result again =
        Cli({"create", Path("a.img").string(), "--size", "1M", "--filesystem", "none", "--password-stdin"},
            "twofish password\n");
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_EQ(again.err, "[CreateImage: unable to create image file] File exists (17)\n");
    EXPECT_EQ(ServiceTest::ReadFile(Path("a.img")), before);
}

TEST_F(TollgateCli, CheckAndPasswordErrorsUseTheSystemTexts)
{
    WriteFile("k1", "first key file");
    WriteFile("k2", "second key file");
    const std::string k1 = Path("k1").string();
    const std::string k2 = Path("k2").string();
    // The image is sealed with both key files in this order, first k1 and then k2. The order
    // counts: the case below that swaps them is a wrong password.
    CreateImage("a.img", "pass phrase", {"--keyfile", k1, "--keyfile", k2});
    const std::string image = Path("a.img").string();

    struct CheckCase {
        std::vector<std::string> arguments;
        std::string input;
        int exitCode;
        std::string err;
    };
    // The first three cases are one request in different spellings: the long and the short option
    // with a separate value, the short one with the value attached, and the long one with an
    // equals sign. The exit codes tell the causes apart: 3 when password or key files do not open
    // the header, 4 when a file is not there, and 1 for a folder in the place of an image.
    const std::vector<CheckCase> cases = {
        {{"check", image, "--keyfile", k1, "--keyfile", k2}, "pass phrase\n", 0, ""},
        {{"check", image, "-k", k1, "-k", k2}, "pass phrase\n", 0, ""},
        {{"check", image, "-k" + k1, "--keyfile=" + k2}, "pass phrase\n", 0, ""},
        {{"check", image, "--keyfile", k2, "--keyfile", k1}, "pass phrase\n", 3, "Wrong password\n"},
        {{"check", image, "--keyfile", k1}, "pass phrase\n", 3, "Wrong password\n"},
        {{"check", image, "--keyfile", k1, "--keyfile", k2}, "pass phrasE\n", 3, "Wrong password\n"},
        {{"check", image, "--keyfile", Path("missing").string()},
         "pass phrase\n",
         4,
         "[Unable to open keyfile] No such file or directory (2)\n"},
        {{"check", Path("missing.img").string()},
         "pass phrase\n",
         4,
         "[Error opening image] No such file or directory (2)\n"},
        {{"check", root.Path().string()},
         "pass phrase\n",
         1,
         root.Path().string() + " is a folder, not an image file\n"},
    };
    for (const CheckCase& check : cases) {
        SCOPED_TRACE(::testing::PrintToString(check.arguments));
        std::vector<std::string> arguments = check.arguments;
        // Added here, so that the table shows only what differs from case to case.
        arguments.push_back("--password-stdin");
        const Result result = Cli(arguments, check.input);
        EXPECT_EQ(result.exitCode, check.exitCode);
        EXPECT_EQ(result.err, check.err);
    }

    WriteFile("empty", "");
    // A key file without a single byte is an error and is not passed over in silence. It ends with
    // 1 and not with the 3 of a wrong password, so the cause lies with the key file.
    const Result emptyKey = Cli({"check", image, "--keyfile", Path("empty").string(), "--password-stdin"}, "x\n");
    EXPECT_EQ(emptyKey.exitCode, 1);
    EXPECT_EQ(emptyKey.err, "Unable to add keyfile\n");
}

TEST_F(TollgateCli, PasswdChangesOnlyTheHeader)
{
    CreateImage("a.img", "old password");
    const std::string image = Path("a.img").string();
    const std::string before = ServiceTest::ReadFile(image);

    // The second line would do as a new password, so only the current one can be the cause. A
    // passwd that wrote before it checked would change the file.
    const Result wrong = Cli({"passwd", image, "--password-stdin"}, "not the password\nnew password\n");
    EXPECT_EQ(wrong.exitCode, 3);
    EXPECT_EQ(wrong.err, "Wrong password\n");
    EXPECT_EQ(ServiceTest::ReadFile(image), before);

    WriteFile("newkey", "new key file");
    const std::string newKey = Path("newkey").string();
    // The old header had no key file and the new one gets one: a single run changes the password
    // and the key files together.
    const Result changed =
        Cli({"passwd", image, "--new-keyfile", newKey, "--password-stdin"}, "old password\nnew password\n");
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    const std::string after = ServiceTest::ReadFile(image);
    ASSERT_EQ(after.size(), before.size());
    // The change shows in the first 512 bytes. From byte 512 on, the rest of the header area and
    // all the data have to stay the same, byte for byte: passwd does not encrypt the disk anew.
    EXPECT_NE(after.substr(0, 512), before.substr(0, 512));
    EXPECT_EQ(after.substr(512), before.substr(512));

    // The old password no longer works, the new one alone is not enough, and together with its key
    // file it opens the image.
    EXPECT_EQ(Cli({"check", image, "--password-stdin"}, "old password\n").exitCode, 3);
    EXPECT_EQ(Cli({"check", image, "--password-stdin"}, "new password\n").exitCode, 3); // the key file is part of it
    EXPECT_EQ(Cli({"check", image, "--keyfile", newKey, "--password-stdin"}, "new password\n").exitCode, 0);
}

TEST_F(TollgateCli, HeaderBackupAndRestore)
{
    CreateImage("a.img", "first password");
    const std::string image = Path("a.img").string();
    // The file as it was created: the backups are compared with its beginning, the restored image
    // with all of it.
    const std::string original = ServiceTest::ReadFile(image);

    // Without --version the password finds the format: a V4 image gives 1024 bytes.
    const Result found =
        Cli({"backup-header", image, Path("found.imghdr").string(), "--password-stdin"}, "first password\n");
    ASSERT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(ServiceTest::ReadFile(Path("found.imghdr")), original.substr(0, 1024));

    // With --version no password is needed.
    const Result v3 = Cli({"backup-header", image, Path("v3.imghdr").string(), "--version", "v3"});
    ASSERT_EQ(v3.exitCode, 0) << v3.err;
    // 512 bytes come out although the image is a V4 one: where a version is given, the program
    // goes by that and asks for no password that could tell it otherwise.
    EXPECT_EQ(ServiceTest::ReadFile(Path("v3.imghdr")), original.substr(0, 512));

    // A failed backup must leave no file that could later be taken for a good one.
    const Result wrong = Cli({"backup-header", image, Path("wrong.imghdr").string(), "--password-stdin"}, "nope\n");
    EXPECT_EQ(wrong.exitCode, 3);
    EXPECT_EQ(wrong.err, "Wrong password\n");
    EXPECT_FALSE(fs::exists(Path("wrong.imghdr")));

    WriteFile("existing", "keep me");
    // An existing file is not written over, whatever it holds; it might be the last copy of
    // another image's header.
    const Result existing = Cli({"backup-header", image, Path("existing").string(), "--version", "v4"});
    EXPECT_EQ(existing.exitCode, 1);
    EXPECT_EQ(existing.err, "Unable to open backup file\n");
    EXPECT_EQ(ServiceTest::ReadFile(Path("existing")), "keep me");

    // Change the password, then restore: the password of the backup opens the image again.
    ASSERT_EQ(Cli({"passwd", image, "--password-stdin"}, "first password\nsecond password\n").exitCode, 0);
    // Shows that the new password took effect, so that the success after the restore is owed to
    // the backup and not to a passwd that did nothing.
    ASSERT_EQ(Cli({"check", image, "--password-stdin"}, "first password\n").exitCode, 3);
    const Result restored = Cli({"restore-header", image, Path("found.imghdr").string(), "--yes"});
    ASSERT_EQ(restored.exitCode, 0) << restored.err;
    EXPECT_TRUE(restored.out.ends_with("\nImage header has been restored successfully\n")) << restored.out;
    // Equal over the whole length: passwd had changed only the first 512 bytes, and restoring the
    // 1024 bytes of the backup puts them back.
    EXPECT_EQ(ServiceTest::ReadFile(image), original);
    EXPECT_EQ(Cli({"check", image, "--password-stdin"}, "first password\n").exitCode, 0);

    // Anything but a header backup is refused before the image is touched.
    WriteFile("big", std::string(5000, 'z'));
    // 5000 is neither 512 nor 1024, the two lengths a backup can have, so the length alone is
    // enough to refuse the file.
    const Result big = Cli({"restore-header", image, Path("big").string(), "-y"});
    EXPECT_EQ(big.exitCode, 1);
    EXPECT_EQ(big.err, "The backup file is not an image header backup (512 or 1024 bytes)\n");
    EXPECT_EQ(ServiceTest::ReadFile(image), original);

    // A missing backup and a missing image both end with 4; the message tells which of the two it
    // was.
    const Result noBackup = Cli({"restore-header", image, Path("none.imghdr").string(), "--yes"});
    EXPECT_EQ(noBackup.exitCode, 4);
    EXPECT_EQ(noBackup.err, "[Unable to open backup file] No such file or directory (2)\n");
    const Result noImage = Cli({"restore-header", Path("none.img").string(), Path("found.imghdr").string(), "--yes"});
    EXPECT_EQ(noImage.exitCode, 4);
    EXPECT_EQ(noImage.err, "[Unable to open image file] No such file or directory (2)\n");

    const Result missingImage =
        Cli({"backup-header", Path("none.img").string(), Path("n.imghdr").string(), "--version", "v4"});
    EXPECT_EQ(missingImage.exitCode, 1);
    EXPECT_EQ(missingImage.err, "Unable to open image file\n");
}

// Re-seals the V4 header of an image with a field changed, as a forged or damaged header has it.
template <class T>
void ForgeHeaderField(const fs::path& image, const std::string& password, std::size_t offset, T value)
{
    // The file is read and written back as a whole with only its header exchanged, so its length
    // and its data stay as they were.
    std::string bytes = ServiceTest::ReadFile(image);
    // Copying a header out of a shorter file would read past the end of the string.
    ASSERT_GE(bytes.size(), Tessel::HEADER_SIZE);
    std::uint8_t header[Tessel::HEADER_SIZE];
    std::memcpy(header, bytes.data(), sizeof header);
    const auto* passwordBytes = reinterpret_cast<const std::uint8_t*>(password.data());
    const auto passwordLength = static_cast<std::uint32_t>(password.size());
    Tessel::HeaderUnlockResult opened{};
    // The header is opened in the local buffer, so that a field can be overwritten before it is
    // sealed again. The unlock also reports the cipher, which is needed to seal the header the
    // same way.
    ASSERT_TRUE(Tessel::UnlockHeader(header, passwordBytes, passwordLength, opened));
    // As many bytes are written as T has, so a caller gives the value the width of the field:
    // uint32_t{4096} for unitSize, uint8_t{9} for the version. A plain 9 would be an int of four
    // bytes and run over the three behind the version byte. memcpy works at an offset that is not
    // aligned, too.
    std::memcpy(header + offset, &value, sizeof value);
    // Sealed with the same password, so the header still opens: what is wrong is what it says, not
    // its seal.
    ASSERT_TRUE(Tessel::SealHeaderV4(header, passwordBytes, passwordLength, opened.cipher));
    bytes.replace(0, sizeof header, reinterpret_cast<const char*>(header), sizeof header);
    ServiceTest::WriteFile(image, bytes);
}

// Every command that reads a header says what is wrong with it: a file shorter than the bytes it
// reads, a header the password opens that names what no disk is served from, a wrong password;
// each a header fault (3), never an image that opens or an unexplained system error.
TEST_F(TollgateCli, HeaderFaultsAreSaidAsSuch)
{
    const std::string password = "header fault password";
    CreateImage("a.img", password);
    const std::string whole = ServiceTest::ReadFile(Path("a.img"));
    // The lengths lie around the two that matter. 511 is one byte short of the smaller header, an
    // empty file is the extreme case, and 600 holds the first 512 bytes but neither the 1024 of a
    // V4 backup nor any data.
    WriteFile("short.img", whole.substr(0, 511));
    WriteFile("empty.img", "");
    WriteFile("cut.img", whole.substr(0, 600));
    CreateImage("unit.img", password);
    // Each forged image keeps its password and differs in one field: a unit size of 4096 instead
    // of 512, a version byte of 9, and one of 1, where a header sealed as V4 says 2.
    ForgeHeaderField(Path("unit.img"), password, offsetof(Tessel::HeaderV4Layout, unitSize), std::uint32_t{4096});
    CreateImage("version.img", password);
    ForgeHeaderField(Path("version.img"), password, offsetof(Tessel::HeaderV4Layout, version), std::uint8_t{9});
    CreateImage("naming-v3.img", password);
    ForgeHeaderField(Path("naming-v3.img"), password, offsetof(Tessel::HeaderV4Layout, version), std::uint8_t{1});
    const auto path = [&](const std::string& name) { return Path(name).string(); };

    struct FaultCase {
        std::vector<std::string> arguments; // --password-stdin is added when input is given
        std::string input;
        std::string err;
    };
    const std::string shortHeader = path("short.img") + " is shorter than an image header (511 of 512 bytes)\n";
    // mount stands in the list although this fixture has no driver: a short file is answered with
    // 3 before the missing driver could bring 6. cut.img has two messages, because check opens its
    // first 512 bytes and then finds the data area past the end, while backup-header wants 1024
    // bytes and finds 600.
    const std::vector<FaultCase> cases = {
        {{"check", path("short.img")}, password, shortHeader},
        {{"check", path("empty.img")},
         password,
         path("empty.img") + " is shorter than an image header (0 of 512 bytes)\n"},
        {{"passwd", path("short.img")}, password + "\nnew password", shortHeader},
        {{"mount", path("short.img"), "S"}, password, shortHeader},
        {{"backup-header", path("short.img"), path("s1.imghdr")}, password, shortHeader},
        {{"backup-header", path("short.img"), path("s2.imghdr"), "--version", "v3"}, "", shortHeader},
        {{"backup-header", path("short.img"), path("s3.imghdr"), "--version", "v4"},
         "",
         path("short.img") + " is shorter than a V4 header backup (511 of 1024 bytes)\n"},
        {{"backup-header", path("cut.img"), path("c.imghdr")},
         password,
         path("cut.img") + " is shorter than a V4 header backup (600 of 1024 bytes)\n"},
        {{"check", path("cut.img")},
         password,
         "The image's header is damaged: its data area starts at byte 1024, beyond the end of the file\n"},
        {{"check", path("unit.img")},
         password,
         "The image's header is damaged: it names a unit size of 4096 bytes, and disks are served in units of 512\n"},
        {{"check", path("version.img")},
         password,
         "The image's header is damaged: its version byte says 9, but the header is sealed as V4 (2)\n"},
        {{"check", path("naming-v3.img")},
         password,
         "The image's header is damaged: its version byte says 1, but the header is sealed as V4 (2)\n"},
        {{"backup-header", path("a.img"), path("w.imghdr")}, "not the password", "Wrong password\n"},
    };
    for (const FaultCase& fault : cases) {
        SCOPED_TRACE(::testing::PrintToString(fault.arguments));
        std::vector<std::string> arguments = fault.arguments;
        // The cases without input leave the option out, as a backup with --version asks for no
        // password; the length has to be checked on that path as well.
        if (!fault.input.empty())
            arguments.push_back("--password-stdin");
        const Result result = Cli(arguments, fault.input.empty() ? "" : fault.input + "\n");
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_EQ(result.err, fault.err);
        EXPECT_EQ(result.out, "");
    }
    // Each backup case above names an output file of its own, so a leftover points to the command
    // that made it.
    for (const std::string backup : {"s1.imghdr", "s2.imghdr", "s3.imghdr", "c.imghdr", "w.imghdr"})
        EXPECT_FALSE(fs::exists(Path(backup))) << backup;
    // The password still opens the header, which can be saved.
    EXPECT_EQ(Cli({"backup-header", path("unit.img"), path("u.imghdr"), "--password-stdin"}, password + "\n").exitCode,
              0);
}

// The header is overwritten only after YES at the terminal, or --yes; the user is told which
// backup replaces which header.
TEST_F(TollgateCli, RestoreHeaderIsConfirmedWithYes)
{
    CreateImage("a.img", "first password");
    const std::string image = Path("a.img").string();
    const std::string backup = Path("a.imghdr").string();
    // With --version no password is needed. The backup has to be made before passwd runs, so that
    // it holds the header of the first password.
    ASSERT_EQ(Cli({"backup-header", image, backup, "--version", "v4"}).exitCode, 0);
    ASSERT_EQ(Cli({"passwd", image, "--password-stdin"}, "first password\nsecond password\n").exitCode, 0);
    const std::string changed = ServiceTest::ReadFile(image);

    // Run gives the child no terminal, so there is nobody to ask, and without --yes the command
    // stops with 8. By then it has printed which backup would replace which header, but the image
    // is unchanged.
    const Result unconfirmed = Cli({"restore-header", image, backup});
    EXPECT_EQ(unconfirmed.exitCode, 8);
    EXPECT_EQ(unconfirmed.err,
              "restore-header overwrites the image's header: confirm with --yes where no one is asked\n");
    // The time at which the backup was saved stands between the two parts compared here and
    // differs from run to run.
    EXPECT_TRUE(unconfirmed.out.starts_with("Backup " + backup + " (1024 bytes, saved ")) << unconfirmed.out;
    EXPECT_TRUE(unconfirmed.out.ends_with(") replaces the header of " + image + " (its first 1024 bytes)\n"))
        << unconfirmed.out;
    EXPECT_EQ(ServiceTest::ReadFile(image), changed);

    // YES has to come last: the answers before it are checked against the header as passwd left
    // it, and YES puts the old one back. The word in small letters, or its first letter alone,
    // does not confirm.
    for (const std::string answer : {"yes", "y", "", "YES"}) {
        SCOPED_TRACE(answer);
        CliTest::TerminalSession session(Arguments({"restore-header", image, backup}), Environment());
        ASSERT_TRUE(session.WaitFor("(Type YES in capital letters): ")) << session.Screen();
        session.Type(answer + "\n");
        const bool confirmed = answer == "YES";
        EXPECT_EQ(session.Finish(), confirmed ? 0 : 8) << session.Screen();
        // Both sides are truth values: the file has to equal its earlier state exactly when the
        // answer was not YES, so one line checks the refusals and the restore.
        EXPECT_EQ(ServiceTest::ReadFile(image) == changed, !confirmed);
    }
    EXPECT_EQ(Cli({"check", image, "--password-stdin"}, "first password\n").exitCode, 0);
}

// Progress goes to standard error, and a pipeline's reader that went away (| head) stops
// neither it nor the creation.
TEST_F(TollgateCli, AReaderThatGoesAwayDoesNotStopACreation)
{
    const fs::path image = Path("piped.img");
    // There is no --quick, so the fill reports its progress while it runs and has writes that
    // fail. The helper gives the child the default action for SIGPIPE: a program that did not
    // ignore the signal itself would be killed by it and come back as -1.
    const int exitCode = CliTest::RunWithClosedOutput(
        Arguments({"create", image.string(), "--size", "4M", "--filesystem", "none", "--password-stdin"}),
        "piped password\n", Environment());
    EXPECT_EQ(exitCode, 0);
    ASSERT_TRUE(fs::exists(image));
    // 4194304 + 1024 = 4195328 bytes: the image has its full length, and the check that follows
    // shows that its password opens it.
    EXPECT_EQ(fs::file_size(image), ImageFileLength(4 << 20));
    EXPECT_EQ(Cli({"check", image.string(), "--password-stdin"}, "piped password\n").exitCode, 0);
}

// --- Password tools

TEST_F(TollgateCli, StrengthOfPasswordsOnStandardInput)
{
    // The figures agree with the length times the base-2 logarithm of the number of possible
    // characters, rounded up. For abc that is 3 * log2(26) = 14.1, so 15 bits; for twenty digits
    // 20 * log2(10) = 66.4, so 67. One character above 0x7F lifts the whole password to 8 bits a
    // character: four of them give 32.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "0 bits\n"},
        {"a", "5 bits\n"},
        {"abc", "15 bits\n"},
        {"aB3dE6gH", "48 bits\n"},
        {"01234567890123456789", "67 bits\n"},
        {"aB3!aB3!aB3!", "79 bits\n"},
        {"\xc3\xa9", "8 bits\n"}, // e acute: one byte above 0x7F in the code page
        {"aB3\xc3\xa9", "32 bits\n"},
    };
    for (const auto& [password, expected] : cases) {
        SCOPED_TRACE(password);
        const Result result = Cli({"strength", "--password-stdin"}, password + "\n");
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, expected);
    }
}

TEST_F(TollgateCli, GeneratePasswordDrawsFromTheChosenPool)
{
    struct GenerateCase {
        std::vector<std::string> options;
        std::size_t length;
        // The characters that are allowed to appear; the test does not ask that all of them do.
        std::string pool;
    };
    const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const std::string lower = "abcdefghijklmnopqrstuvwxyz";
    const std::string digits = "0123456789";
    const std::vector<GenerateCase> cases = {
        {{}, 20, upper + lower + digits},
        {{"--length", "64", "--digits"}, 64, digits},
        {{"--length", "200", "--digits", "--easy"}, 200, "23456789"},
        {{"--length", "200", "--upper", "--easy"}, 200, "ABCDEFGHJKLMNPQRSTUVWXYZ"},
        {{"--length", "100", "--custom", "abba"}, 100, "ab"},
        {{"--length", "100", "--lower", "--custom", "0"}, 100, lower + "0"},
        {{"--length=1024", "--special"}, 1024, " `~!@#$%^&*()_+-={}[]\"':;<>,.?/|\\"},
    };
    for (const GenerateCase& generate : cases) {
        SCOPED_TRACE(::testing::PrintToString(generate.options));
        std::vector<std::string> arguments{"generate-password"};
        arguments.insert(arguments.end(), generate.options.begin(), generate.options.end());
        const Result result = Cli(arguments);
        ASSERT_EQ(result.exitCode, 0) << result.err;
        ASSERT_TRUE(result.out.ends_with("\n"));
        // Only the final line feed is cut off. A general trim would be wrong, because the space is
        // one of the --special characters and may stand at the end.
        const std::string password = result.out.substr(0, result.out.size() - 1);
        EXPECT_EQ(password.size(), generate.length);
        EXPECT_EQ(password.find_first_not_of(generate.pool), std::string::npos) << password;
    }
    // Characters above 0x7F come out as UTF-8.
    const Result accented = Cli({"generate-password", "--length", "10", "--custom", "\xc3\xa9"});
    // --length counts characters and not bytes: ten of them come out as 20 bytes of UTF-8.
    std::string tenAccents;
    for (int i = 0; i < 10; ++i)
        tenAccents += "\xc3\xa9";
    EXPECT_EQ(accented.out, tenAccents + "\n");

    // Two runs differ.
    EXPECT_NE(Cli({"generate-password"}).out, Cli({"generate-password"}).out);

    const Result nothing = Cli({"generate-password", "--custom", ""});
    EXPECT_EQ(nothing.exitCode, 1);
    EXPECT_EQ(nothing.err, "No characters to generate the password from\n");
}

// --- Favourites

std::string FavoriteXml(const std::string& path, char letter, bool readOnly)
{
    // Builds one entry in the layout that the store writes, tabs and CR LF included, since the
    // whole file is compared after a removal. The path is put in as it is, so a caller has to pass
    // it with its special characters already escaped for XML.
    return std::string("\t<Favorite>\r\n\t\t<ImagePath>") + path + "</ImagePath>\r\n\t\t<DriveLetter>" + letter +
           "</DriveLetter>\r\n\t\t<ReadOnly>" + (readOnly ? "true" : "false") +
           "</ReadOnly>\r\n\t\t<Removable>false</Removable>\r\n\t\t<MountManager>true</MountManager>\r\n"
           "\t\t<PreserveTimestamp>true</PreserveTimestamp>\r\n\t</Favorite>\r\n";
}

std::string FavoritesFile(const std::string& entries)
{
    // Without entries only the declaration and the outer element remain, which is what the store
    // leaves after the last favourite is removed.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Favorites>\r\n" + entries + "</Favorites>\r\n";
}

TEST_F(TollgateCli, FavoritesListAndRemove)
{
    // The store lies in the folder Quillon below XDG_CONFIG_HOME, which the fixture points at
    // config.
    const fs::path file = config / "Quillon" / "Favorites.xml";
    ServiceTest::WriteFile(
        file, FavoritesFile(FavoriteXml("/data/one.img", 'X', true) + FavoriteXml("/data/a &amp; b.img", 'Y', false)));

    const Result list = Cli({"favorites"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    // Four columns set apart by tabs: index, letter, flags and path. Only flags that are on are
    // named, so removable, false in both, does not appear. The second path comes out with a plain
    // ampersand, no longer in its XML form.
    EXPECT_EQ(list.out, "0\tX\tread-only,mount-manager,preserve-timestamp\t/data/one.img\n"
                        "1\tY\tmount-manager,preserve-timestamp\t/data/a & b.img\n");
    EXPECT_EQ(Cli({"favorites", "list"}).out, list.out);

    // Two favourites have the indexes 0 and 1, so 2 is the first one that does not exist.
    const Result outOfRange = Cli({"favorites", "remove", "2"});
    EXPECT_EQ(outOfRange.exitCode, 4);
    EXPECT_EQ(outOfRange.err, "No favorite with index 2\n");

    const Result removed = Cli({"favorites", "remove", "0"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    EXPECT_EQ(ServiceTest::ReadFile(file), FavoritesFile(FavoriteXml("/data/a &amp; b.img", 'Y', false)));
    // An index is a position and not a lasting name: with the first favourite gone, the second has
    // moved to 0, so the same command removes it too.
    ASSERT_EQ(Cli({"favorites", "remove", "0"}).exitCode, 0);
    EXPECT_EQ(ServiceTest::ReadFile(file), FavoritesFile(""));
    EXPECT_EQ(Cli({"favorites"}).out, "");
}

// A listing, and a mount, read the favourites without writing the file back; add appends.
TEST_F(TollgateCli, FavoritesAddAndReadingLeavesTheFileAsItIs)
{
    const fs::path file = config / "Quillon" / "Favorites.xml";
    // Line feeds only, and capitals: the store itself would write it otherwise.
    const std::string handWritten =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Favorites>\n<Favorite><ImagePath>/data/one.img</ImagePath>"
        "<DriveLetter>X</DriveLetter><ReadOnly>TRUE</ReadOnly><Removable>false</Removable><MountManager>true"
        "</MountManager><PreserveTimestamp>true</PreserveTimestamp></Favorite>\n</Favorites>\n";
    ServiceTest::WriteFile(file, handWritten);
    // The file holds one favourite, so mounting index 5 fails. It is run here only for what it
    // does to the file; its message is checked after the loop.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"favorites"}, {"favorites", "list"}, {"favorites", "mount", "5"}}) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        Cli(arguments);
        // A store that was loaded and saved again would write CR LF and a small true, so equal
        // bytes mean that nothing was written back.
        EXPECT_EQ(ServiceTest::ReadFile(file), handWritten);
    }
    const Result missing = Cli({"favorites", "mount", "5"});
    EXPECT_EQ(missing.exitCode, 4);
    EXPECT_EQ(missing.err, "No favorite with index 5\n");

    // The letter is given small and with a colon and comes back as Q. -r turns read-only on,
    // --no-mount-manager turns off a flag that is on by default, and preserve-timestamp, which is
    // not mentioned, stays on.
    const Result added = Cli({"favorites", "add", Path("two.img").string(), "q:", "-r", "--no-mount-manager"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    // The hand-written TRUE is understood, so the first favourite is still listed as read-only.
    // The new one follows behind it with index 1.
    EXPECT_EQ(Cli({"favorites"}).out, "0\tX\tread-only,mount-manager,preserve-timestamp\t/data/one.img\n"
                                      "1\tQ\tread-only,preserve-timestamp\t" +
                                          Path("two.img").string() + "\n");
}

TEST_F(TollgateCli, AnUnreadableFavoritesFileIsReportedAndKept)
{
    const fs::path file = config / "Quillon" / "Favorites.xml";
    // The closing tag of the outer element is missing, so this is not a complete XML document.
    ServiceTest::WriteFile(file, "<Favorites><Favorite><ImagePath>/x.img</ImagePath></Favorite>");
    const Result list = Cli({"favorites"});
    EXPECT_EQ(list.out, "");
    EXPECT_NE(list.err.find("could not be used"), std::string::npos) << list.err;
    // The name is compared by its beginning, since more may follow it. What counts is that the
    // damaged file still exists beside the place of the store, where its owner can get at the
    // contents.
    bool keptAside = false;
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        keptAside = keptAside || entry.path().filename().string().starts_with("Favorites.xml.unreadable");
    EXPECT_TRUE(keptAside);
}

// --- Passwords typed at a terminal

TEST_F(TollgateCli, TerminalAsksTwiceForANewPasswordWithoutEcho)
{
    const fs::path image = Path("t.img");
    {
        // The prompt is awaited before anything is typed: text sent while the terminal still
        // echoes would appear on the screen, and the search for it below would fail the test.
        CliTest::TerminalSession session(
            Arguments({"create", image.string(), "--size", "1M", "--filesystem", "none", "--quick"}), Environment());
        ASSERT_TRUE(session.WaitFor("Password: "));
        session.Type("terminal secret one\n");
        ASSERT_TRUE(session.WaitFor("Confirm password: "));
        session.Type("terminal secret two\n");
        EXPECT_EQ(session.Finish(), 1);
        EXPECT_NE(session.Screen().find("Passwords does not match"), std::string::npos) << session.Screen();
        EXPECT_EQ(session.Screen().find("terminal secret"), std::string::npos) << session.Screen();
        // The second session uses the same path and relies on this, because create would refuse a
        // file left over from the first.
        EXPECT_FALSE(fs::exists(image));
    }
    {
        // Without --quick there is a fill to show. At 100 the bar holds 100 * 40 / 100 = 40 marks
        // and no dots.
        CliTest::TerminalSession session(Arguments({"create", image.string(), "--size", "2M", "--filesystem", "none"}),
                                         Environment());
        ASSERT_TRUE(session.WaitFor("Password: "));
        session.Type("terminal secret one\n");
        ASSERT_TRUE(session.WaitFor("Confirm password: "));
        session.Type("terminal secret one\n");
        // Finish reads the terminal to its end before the screen is searched, so a password that
        // was echoed late would be found as well.
        EXPECT_EQ(session.Finish(), 0) << session.Screen();
        EXPECT_EQ(session.Screen().find("terminal secret"), std::string::npos) << session.Screen();
        // The bar is redrawn in place and ends full.
        EXPECT_NE(session.Screen().find("\r[########################################] 100%"), std::string::npos)
            << session.Screen();
    }
    EXPECT_EQ(Cli({"check", image.string(), "--password-stdin"}, "terminal secret one\n").exitCode, 0);
}

TEST_F(TollgateCli, TerminalAsksBeforeTakingAShortPassword)
{
    const fs::path image = Path("short.img");
    // None of these is a plain y, not even the sentence that begins with one. Each ends with 8,
    // the exit code for a question that was not confirmed, and without a file.
    for (const std::string answer : {"n", "", "yes please"}) {
        CliTest::TerminalSession session(
            Arguments({"create", image.string(), "--size", "1M", "--filesystem", "none", "--quick"}), Environment());
        ASSERT_TRUE(session.WaitFor("Password: "));
        session.Type("short\n");
        ASSERT_TRUE(session.WaitFor("Confirm password: "));
        session.Type("short\n");
        ASSERT_TRUE(session.WaitFor("Do you want to continue with this password? [y/N] "));
        session.Type(answer + "\n");
        EXPECT_EQ(session.Finish(), 8);
        EXPECT_FALSE(fs::exists(image));
    }
    // The run that confirms comes after the loop, because it makes the very file whose absence the
    // loop checks.
    CliTest::TerminalSession session(
        Arguments({"create", image.string(), "--size", "1M", "--filesystem", "none", "--quick"}), Environment());
    ASSERT_TRUE(session.WaitFor("Password: "));
    session.Type("short\n");
    ASSERT_TRUE(session.WaitFor("Confirm password: "));
    session.Type("short\n");
    ASSERT_TRUE(session.WaitFor("[y/N] "));
    session.Type("y\n");
    EXPECT_EQ(session.Finish(), 0) << session.Screen();
    EXPECT_TRUE(fs::exists(image));
}

TEST_F(TollgateCli, InterruptAtThePromptRestoresTheTerminal)
{
    CliTest::TerminalSession session(Arguments({"strength"}), Environment());
    ASSERT_TRUE(session.WaitFor("Password: "));
    session.Type("half typed");
    // The terminal turns this byte into SIGINT for the program in front, as it does for a real key
    // press, so the test needs no kill of its own.
    session.Type("\x03"); // Ctrl-C
    // 128 + 2, the number of SIGINT, by the convention that shells use for a program ended by a
    // signal.
    EXPECT_EQ(session.Finish(), 130);
    EXPECT_NE(session.Screen().find("Cancelled"), std::string::npos) << session.Screen();
    EXPECT_EQ(session.Screen().find("half typed"), std::string::npos) << session.Screen();
}

TEST_F(TollgateCli, InterruptCancelsACreationAndLeavesTheFile)
{
    const fs::path image = Path("big.img");
    // 16 GiB take long enough to fill that the interrupt arrives while the fill is still running;
    // a small image could be finished before it.
    constexpr std::uint64_t size = 16ull << 30;
    CliTest::TerminalSession session(Arguments({"create", image.string(), "--size", "16G", "--filesystem", "none"}),
                                     Environment());
    ASSERT_TRUE(session.WaitFor("Password: "));
    session.Type("a long enough password\n");
    ASSERT_TRUE(session.WaitFor("Confirm password: "));
    session.Type("a long enough password\n");
    // A percent sign comes from the progress bar, so the creation has begun to report when Ctrl-C
    // is sent.
    ASSERT_TRUE(session.WaitFor("%"));
    session.Type("\x03");
    EXPECT_EQ(session.Finish(), 130);
    EXPECT_NE(
        session.Screen().find("Image creation cancelled; the partly filled image was left in place: " + image.string()),
        std::string::npos)
        << session.Screen();
    ASSERT_TRUE(fs::exists(image));
    // The file gets its length ahead of the fill, so even a cancelled image has all of its
    // 17179869184 + 1024 = 17179870208 bytes.
    EXPECT_EQ(fs::file_size(image), ImageFileLength(size));
    // The header is in place as well: the password opens an image that is only partly filled.
    EXPECT_EQ(Cli({"check", image.string(), "--password-stdin"}, "a long enough password\n").exitCode, 0);
}

// On a file system with less room than the image, a full fill is refused and leaves no file; a
// quick format is asked about at a terminal, and from standard input needs --force.
TEST_F(TollgateCli, CreateWhereTheFileSystemHasLessRoom)
{
    // Room for 8 MiB against an image of 16 MiB. Where such a file system cannot be set up,
    // SkipReason says why and the test is skipped.
    ManagerTest::SmallFileSystem small(ManagerTest::SmallFileSystem::Kind::Tmpfs, 8 << 20);
    if (!small.SkipReason().empty())
        GTEST_SKIP() << small.SkipReason();
    const std::string image = (small / "big.img").string();
    const std::string password = "a long enough password\n";

    // A full fill would write all 16 MiB, so the missing room is a plain error here, and --force
    // is not offered: create takes it only with --quick.
    const Result full = Cli({"create", image, "--size", "16M", "--filesystem", "none", "--password-stdin"}, password);
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err, "[CreateImage: unable to set file size] No space left on device (28)\n");
    EXPECT_FALSE(fs::exists(image));

    // A quick format does not write the whole area and could go through, so this refusal names
    // --force as the way to go on.
    const Result refused =
        Cli({"create", image, "--size", "16M", "--filesystem", "none", "--quick", "--password-stdin"}, password);
    EXPECT_EQ(refused.exitCode, 1);
    // The amount of free room stands in front of this text and depends on the file system, so it
    // is not compared.
    EXPECT_NE(refused.err.find("free, less than the image's 16MB"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("; --force creates it anyway"), std::string::npos) << refused.err;
    EXPECT_FALSE(fs::exists(image));

    // No password has been typed when the question is answered, so the room is looked at first and
    // nobody chooses a password in vain.
    CliTest::TerminalSession declined(Arguments({"create", image, "--size", "16M", "--filesystem", "none", "--quick"}),
                                      Environment());
    ASSERT_TRUE(declined.WaitFor("Create it anyway? [y/N] "));
    declined.Type("n\n");
    EXPECT_EQ(declined.Finish(), 8);
    EXPECT_FALSE(fs::exists(image));

    const Result forced = Cli(
        {"create", image, "--size", "16M", "--filesystem", "none", "--quick", "--force", "--password-stdin"}, password);
    ASSERT_EQ(forced.exitCode, 0) << forced.err;
    EXPECT_TRUE(forced.err.starts_with("Warning: The file system of " + image)) << forced.err;
    // A length may exceed what the file system can hold: 16778240 bytes on one of 8388608, since
    // blocks are given out only when they are written.
    EXPECT_EQ(fs::file_size(image), ImageFileLength(16 << 20));
    EXPECT_EQ(Cli({"check", image, "--password-stdin"}, password).exitCode, 0);
}

// --- Mounting, listing and dismounting through the real driver

TEST_F(TollgateCli, WithoutADriverMountListAndDismountFail)
{
    CreateImage("a.img", "a password of length");
    // The image is sound and its password right, so mount gets as far as the driver. All three
    // commands have to end alike, with 6.
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"list"},
                                                      {"dismount", "X"},
                                                      {"mount", Path("a.img").string(), "X", "--password-stdin"}}) {
        SCOPED_TRACE(arguments.front());
        const Result result = Cli(arguments, "a password of length\n");
        EXPECT_EQ(result.exitCode, 6);
        // The middle of the message is a path that depends on the machine, so only the beginning
        // and the end are compared.
        EXPECT_TRUE(result.err.starts_with("The driver service is not registered: run keelson /REG Quillon40 /"))
            << result.err;
        EXPECT_TRUE(result.err.ends_with("/quillon40\n[Error opening driver] No such file or directory (2)\n"))
            << result.err;
    }
}

// Adds a registered driver service to the root. SetUp only registers it, the first command that
// needs it starts it, and TearDown takes down what a test has left. Where the driver cannot run,
// the tests are skipped and do not fail.
class TollgateCliDriver : public TollgateCli {
protected:
    void SetUp() override
    {
        // Stays empty when the build names no driver program; DriverUnavailableReason then has to
        // say whether the tests can run.
        std::string driver;
#ifdef QUILLON40_PROGRAM
        driver = QUILLON40_PROGRAM;
#endif
        if (auto reason = QuillonTest::DriverUnavailableReason(driver))
            GTEST_SKIP() << *reason;
        // Registered, not started: the program starts the service itself, as the manager does.
        ServiceTest::ScopedRoot scoped(root.Path());
        Platform::ServiceManager manager("", Platform::SC_MANAGER_ALL_ACCESS);
        Platform::ServiceConfig service;
        service.name = "Quillon40";
        service.imagePath = driver;
        ASSERT_TRUE(manager.CreateService(service, Platform::SERVICE_ALL_ACCESS)) << std::strerror(errno);
        // Set last: TearDown also runs after a SetUp that was skipped or failed, and learns from
        // this whether there is a service to stop.
        registered_ = true;
    }

    void TearDown() override
    {
        if (!registered_)
            return;
        // The disks go before the service. --force is there because a failed test may have left a
        // file open on one of them. The result is not looked at, since a test that cleaned up has
        // nothing left to dismount.
        Cli({"dismount", "--all", "--force"});
        ServiceTest::ScopedRoot scoped(root.Path());
        Platform::ServiceManager manager("", Platform::SC_MANAGER_ALL_ACCESS);
        // The handle tests as false when the service could not be opened, and then there is
        // nothing to stop.
        if (Platform::Service service = manager.OpenService("Quillon40", Platform::SERVICE_ALL_ACCESS))
            service.Control(Platform::SERVICE_CONTROL_STOP);
    }

    Result Mount(const std::string& image, const std::string& letter, const std::string& password,
                 std::vector<std::string> options = {})
    {
        // The image is named relative to the root. The result goes back unchecked, because many
        // tests expect the mount to fail.
        std::vector<std::string> arguments{"mount", Path(image).string(), letter, "--password-stdin"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return Cli(arguments, password + "\n");
    }

    // The listing's lines cut to their first columns (id, letter, size, path); the owner, device
    // and folder that follow are checked on their own.
    static std::string FirstColumns(const std::string& out, std::size_t columns = 4)
    {
        std::string cut;
        std::size_t from = 0;
        while (from < out.size()) {
            // For a last line without a line feed this is npos; substr then takes all that is
            // left, and the loop ends below.
            const std::size_t end = out.find('\n', from);
            const std::string line = out.substr(from, end - from);
            // Steps from tab to tab until as many are passed as columns are wanted, and cuts the
            // line there. With 2 columns a line of id 0, letter Y, size and path is cut at its
            // second tab, which leaves the id and the letter. A line with too few tabs ends with
            // npos and is kept whole.
            std::size_t at = 0;
            for (std::size_t i = 0; i < columns; ++i)
                if ((at = line.find('\t', i == 0 ? 0 : at + 1)) == std::string::npos)
                    break;
            cut += line.substr(0, at) + "\n";
            if (end == std::string::npos)
                break;
            from = end + 1;
        }
        return cut;
    }

    // The value of "Device: " in mount's output.
    static std::string DeviceOf(const std::string& out)
    {
        const std::size_t at = out.find("Device: ");
        if (at == std::string::npos)
            return {};
        // 8 is the length of the label. With the label at 20 and the line feed at 38, 38 - 20 - 8
        // = 10 characters remain, such as /dev/loop3.
        return out.substr(at + 8, out.find('\n', at) - at - 8);
    }

private:
    bool registered_ = false;
};

TEST_F(TollgateCliDriver, MountListAndDismount)
{
    CreateImage("a.img", "password of a");
    CreateImage("b.img", "password of b");
    const std::string a = Path("a.img").string();
    const std::string b = Path("b.img").string();

    // Being the first command, this one also starts the service, which then serves the rest of the
    // test.
    const Result empty = Cli({"list", "--json"});
    ASSERT_EQ(empty.exitCode, 0) << empty.err;
    EXPECT_EQ(empty.out, "[]\n");
    EXPECT_EQ(Cli({"list"}).out, "");

    const Result wrong = Mount("a.img", "X", "not the password");
    EXPECT_EQ(wrong.exitCode, 3);
    EXPECT_EQ(wrong.err, "Wrong password\n");

    // A header that opens but whose data area lies beyond the file's end: the driver refuses it.
    CreateImage("cut.img", "password of cut");
    // The first 600 bytes include the 512 that the password opens, but the data area begins at
    // byte 1024 and is gone.
    fs::resize_file(Path("cut.img"), 600);
    const Result damaged = Mount("cut.img", "V", "password of cut");
    // The last line of the message is the driver's own error, 117. The program puts its
    // explanation in front of it and ends with the exit code of a header fault.
    EXPECT_EQ(damaged.exitCode, 3);
    EXPECT_EQ(damaged.err, "The image's header is damaged or the password is wrong\n"
                           "[DeviceIoControl error] Structure needs cleaning (117)\n");

    const Result mounted = Mount("a.img", "x:", "password of a");
    ASSERT_EQ(mounted.exitCode, 0) << mounted.err;
    // The letter was given as a small x with a colon and is reported as X.
    EXPECT_TRUE(mounted.out.starts_with("Mounted " + a + " on X:\nDevice: ")) << mounted.out;
    const std::string device = DeviceOf(mounted.out);
    EXPECT_TRUE(fs::exists(device)) << device;
    // A new image holds no file system, so nothing is mounted.
    EXPECT_EQ(mounted.out.find("Directory: "), std::string::npos) << mounted.out;

    const Result second = Mount("b.img", "Y", "password of b", {"--read-only", "--removable", "--no-mount-manager"});
    ASSERT_EQ(second.exitCode, 0) << second.err;

    // Both refused before the password is read (there is none on standard input).
    const Result again = Mount("a.img", "Z", "");
    EXPECT_EQ(again.exitCode, 5);
    EXPECT_TRUE(again.err.starts_with(a + " is already mounted on X:\n[Error opening image] "))
        << again.err;
    CreateImage("c.img", "password of c");
    // The image is free and only the letter is taken. Nothing is given on standard input, so a
    // program that read the password first would complain about that instead.
    const Result taken = Cli({"mount", Path("c.img").string(), "X", "--password-stdin"});
    EXPECT_EQ(taken.exitCode, 5);
    EXPECT_EQ(taken.err, "Drive letter X: is already in use\n");

    const Result list = Cli({"list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    // The refused mounts before took no slot that is still held, so the two disks have the ids 0
    // and 1 in the order of their mounting.
    EXPECT_EQ(FirstColumns(list.out), "0\tX\t1MB\t" + a + "\n1\tY\t1MB\t" + b + "\n");

    // The size in JSON is the length of the image file, 1048576 + 1024 = 1049600, where the plain
    // listing says 1MB. The mount point is null because the disk is blank. The open count is left
    // out of the comparison, so the text is checked in pieces around it.
    const Result json = Cli({"list", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_TRUE(json.out.starts_with("[\n  {\"id\": 0, \"letter\": \"X\", \"open_count\": ")) << json.out;
    EXPECT_NE(json.out.find("\"size\": 1049600, \"path\": \"" + a + "\", \"device\": \"" + device +
                            "\", \"mount_point\": null, \"owner_uid\": "),
              std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find(",\n  {\"id\": 1, \"letter\": \"Y\""), std::string::npos) << json.out;
    EXPECT_TRUE(json.out.ends_with("}\n]\n"));

    const Result dismounted = Cli({"dismount", "X"});
    ASSERT_EQ(dismounted.exitCode, 0) << dismounted.err;
    EXPECT_EQ(dismounted.out, "Dismounted X:\n");
    // Y keeps the id 1 after X is gone: an id is the disk's slot in the driver and does not move
    // up.
    EXPECT_EQ(FirstColumns(Cli({"list"}).out), "1\tY\t1MB\t" + b + "\n");

    // The letter is free now, which is a case of something not found (4) and not a fault of the
    // driver (6).
    const Result gone = Cli({"dismount", "x"});
    EXPECT_EQ(gone.exitCode, 4);
    EXPECT_EQ(gone.err, "No image is mounted on X:\n");

    // The image is free again: its header can be changed, and it mounts under the new password.
    ASSERT_EQ(Cli({"passwd", a, "--password-stdin"}, "password of a\nnew password of a\n").exitCode, 0);
    ASSERT_EQ(Mount("a.img", "W", "new password of a").exitCode, 0);
    // The driver takes the lowest free slot.
    EXPECT_EQ(FirstColumns(Cli({"list"}).out), "0\tW\t1MB\t" + a + "\n1\tY\t1MB\t" + b + "\n");

    const Result all = Cli({"dismount", "--all"});
    EXPECT_EQ(all.exitCode, 0) << all.err;
    // The order here is that of the slots and not of the mounting: Y was mounted before W, but W
    // has taken over slot 0.
    EXPECT_EQ(all.out, "Dismounted W:\nDismounted Y:\n");
    EXPECT_EQ(Cli({"list", "--json"}).out, "[]\n");
}

// --auto-dismount: the driver dismounts the disk by itself once unused for that long; the
// listing shows the idle time and the time left.
TEST_F(TollgateCliDriver, AutoDismountIsSetAtMountAndListed)
{
    CreateImage("a.img", "password of a");
    CreateImage("b.img", "password of b");
    CreateImage("c.img", "password of c");
    // The time is given with a unit and repeated in that form, while JSON gives it in seconds: 2 *
    // 3600 = 7200.
    const Result kept = Mount("b.img", "Y", "password of b", {"--auto-dismount", "2h"});
    ASSERT_EQ(kept.exitCode, 0) << kept.err;
    EXPECT_NE(kept.out.find("\nAuto-dismount: after 2h without use\n"), std::string::npos) << kept.out;
    // A value of its own that switches the timer off; the mount then prints no line about it.
    const Result never = Mount("c.img", "Z", "password of c", {"--auto-dismount", "never"});
    ASSERT_EQ(never.exitCode, 0) << never.err;
    EXPECT_EQ(never.out.find("Auto-dismount"), std::string::npos) << never.out;

    const Result list = Cli({"list"});
    ASSERT_EQ(list.exitCode, 0) << list.err;
    const std::size_t y = list.out.find("\tY\t");
    ASSERT_NE(y, std::string::npos) << list.out;
    // Cuts out the line of Y from the tab in front of the letter up to the line feed, so that the
    // checks below cannot be met by the line of another disk.
    const std::string yLine = list.out.substr(y, list.out.find('\n', y) - y);
    EXPECT_TRUE(yLine.ends_with(" left")) << yLine;
    EXPECT_NE(yLine.find("\t2h, "), std::string::npos) << yLine;      // then the time left: 2h, or a little less
    EXPECT_NE(list.out.find("\t-\n"), std::string::npos) << list.out; // Z: none
    // The time left is compared by its first digit only. It runs down from 7200 and keeps the 7 in
    // front for the first 200 seconds, longer than the commands before this should take.
    const Result json = Cli({"list", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    EXPECT_NE(json.out.find("\"auto_dismount_seconds\": 7200, \"auto_dismount_left_seconds\": 7"), std::string::npos)
        << json.out;
    EXPECT_NE(json.out.find("\"auto_dismount_seconds\": null, \"auto_dismount_left_seconds\": null, "
                            "\"auto_dismount_in_use\": false}"),
              std::string::npos)
        << json.out;

    // Unused for two seconds, X goes by itself; the others stay.
    const Result mounted = Mount("a.img", "X", "password of a", {"--auto-dismount", "2"});
    ASSERT_EQ(mounted.exitCode, 0) << mounted.err;
    // A bare number counts as seconds and is printed with its unit.
    EXPECT_NE(mounted.out.find("\nAuto-dismount: after 2s without use\n"), std::string::npos) << mounted.out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The list is asked for until X is missing. Asking does not count as use of the disk, or X
    // would not time out while the test watches. The two minutes only keep a failing test from
    // running without end.
    while (Cli({"list"}).out.find("\tX\t") != std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string after = FirstColumns(Cli({"list"}).out, 2);
    // Y and Z were mounted first and hold the slots 0 and 1; X had come third and leaves no gap
    // before them.
    EXPECT_EQ(after, "0\tY\n1\tZ\n");
    EXPECT_EQ(Cli({"dismount", "--all"}).exitCode, 0);
}

// Every command that would read or write the header of a mounted image refuses it as in use (5)
// with the same sentence, before a password is asked for or a question is put.
TEST_F(TollgateCliDriver, AMountedImageIsInUseForEveryHeaderCommand)
{
    CreateImage("m.img", "mounted password");
    const std::string image = Path("m.img").string();
    // The backup that the restore case names has to be made before the mount, since backup-header
    // is refused as well afterwards.
    ASSERT_EQ(Cli({"backup-header", image, Path("m.imghdr").string(), "--version", "v4"}).exitCode, 0);
    ASSERT_EQ(Mount("m.img", "M", "mounted password").exitCode, 0);
    const std::string before = ServiceTest::ReadFile(image);
    // The mount case asks for a different letter, so that the refusal concerns the image and not
    // the letter. The restore case has --yes, so that a missing confirmation cannot be what stops
    // it.
    const std::vector<std::vector<std::string>> commands = {
        {"check", image, "--password-stdin"},
        {"passwd", image, "--password-stdin"},
        {"mount", image, "N", "--password-stdin"},
        {"backup-header", image, Path("b1.imghdr").string(), "--password-stdin"},
        {"backup-header", image, Path("b2.imghdr").string(), "--version", "v4"},
        {"restore-header", image, Path("m.imghdr").string(), "--yes"},
    };
    for (const std::vector<std::string>& arguments : commands) {
        SCOPED_TRACE(::testing::PrintToString(arguments));
        // No input is given: a command that read the password before it looked for the mounted
        // image would fail with 1 instead of 5.
        const Result result = Cli(arguments);
        EXPECT_EQ(result.exitCode, 5);
        EXPECT_TRUE(result.err.starts_with(image + " is already mounted on M:\n[")) << result.err;
        EXPECT_EQ(result.out, "");
    }
    // The refusals have to come before any write: the file is still the one read just after the
    // mount.
    EXPECT_EQ(ServiceTest::ReadFile(image), before);
}

// A header that opens but names what the driver does not serve: the driver's bare refusal is
// explained as the header fault it is.
TEST_F(TollgateCliDriver, AForgedHeaderIsAHeaderFaultAtMount)
{
    const std::string password = "forged header password";
    CreateImage("unit.img", password);
    ForgeHeaderField(Path("unit.img"), password, offsetof(Tessel::HeaderV4Layout, unitSize), std::uint32_t{4096});
    CreateImage("version.img", password);
    ForgeHeaderField(Path("version.img"), password, offsetof(Tessel::HeaderV4Layout, version), std::uint8_t{9});
    // The same two faults as in HeaderFaultsAreSaidAsSuch and in the same words, but here the
    // driver's own error follows in a second line: 95 for the unit size and 22 for the version.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"unit.img", "The image's header is damaged: it names a unit size of 4096 bytes, and disks are served in "
                     "units of 512\n[DeviceIoControl error] Operation not supported (95)\n"},
        {"version.img", "The image's header is damaged: its version byte says 9, but the header is sealed as V4 (2)\n"
                        "[DeviceIoControl error] Invalid argument (22)\n"},
    };
    for (const auto& [image, err] : cases) {
        SCOPED_TRACE(image);
        const Result result = Mount(image, "U", password);
        EXPECT_EQ(result.exitCode, 3);
        EXPECT_EQ(result.err, err);
        // A refused mount must not leave a disk behind; the next turn asks for the letter U again.
        EXPECT_EQ(Cli({"list"}).out, "");
    }
}

// A driver that takes the connection but never answers (its process stopped) is waited for no
// longer than --wait, and said to be not answering.
TEST_F(TollgateCliDriver, ADriverThatDoesNotAnswerIsWaitedForOnlyUpToTheWait)
{
    ASSERT_EQ(Cli({"list"}).exitCode, 0); // starts the driver's service
    // The number is read from the file that the driver's service keeps in the log folder of this
    // root, so the signal reaches this test's driver and no other.
    const pid_t daemon = ServiceTest::ReadPid(root / "var/log/quillon/Quillon40.pid");
    ASSERT_GT(daemon, 0);
    // SIGSTOP leaves the process and all it has open in place but keeps it from running, so it
    // hangs without having ended. That differs from a service that is not running, which the next
    // command would simply start.
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    // The destructor lets the driver run again on each way out of the test, a failed ASSERT
    // included. TearDown comes after it and needs a driver that answers, to dismount the disks and
    // stop the service.
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{daemon};

    // The second command waits 0 seconds, and its message is expected to speak of 1 second all the
    // same.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"list", "--wait", "1"}, {"dismount", "--all", "--wait", "0"}}) {
        SCOPED_TRACE(arguments.front());
        // Finish gives up on a command still waiting after two minutes (exit code -1).
        const Result result = CliTest::Background(Arguments(arguments), Environment()).Finish();
        // 6 is also what an unregistered driver gives: for a script, both mean that the driver
        // cannot be used.
        EXPECT_EQ(result.exitCode, 6);
        EXPECT_TRUE(result.err.starts_with("The driver did not answer within 1 second: the driver service Quillon40 "
                                           "runs but hangs or is suspended; see "))
            << result.err;
        EXPECT_TRUE(result.err.ends_with("\n[Error opening driver] Connection timed out (110)\n")) << result.err;
    }
}

TEST_F(TollgateCliDriver, AddFavoriteRemembersTheMountOptions)
{
    // Spaces, quotes and a backslash in the name have to pass through the arguments, the
    // favourites file and the JSON output, which differ in what they escape.
    const std::string name = "my \"best\" \\ image.img";
    CreateImage(name, "favourite image");
    const Result mounted =
        Mount(name, "Q", "favourite image", {"--read-only", "--no-preserve-timestamp", "--add-favorite"});
    ASSERT_EQ(mounted.exitCode, 0) << mounted.err;
    const Result favorites = Cli({"favorites"});
    // The flags mirror the mount: read-only was asked for, preserve-timestamp was switched off,
    // and mount-manager was left at its default. This plain listing gives the path without
    // escapes.
    EXPECT_EQ(favorites.out, "0\tQ\tread-only,mount-manager\t" + Path(name).string() + "\n");
    // JSON escapes the quotes and the backslash of the path.
    EXPECT_NE(
        Cli({"list", "--json"}).out.find("\"path\": \"" + root.Path().string() + "/my \\\"best\\\" \\\\ image.img\""),
        std::string::npos);

    // A failed mount (the image is mounted already) adds nothing.
    EXPECT_EQ(Mount(name, "R", "favourite image", {"--add-favorite"}).exitCode, 5);
    EXPECT_EQ(Cli({"favorites"}).out, favorites.out);
}

// What is written to the disk's device is encrypted in the image and comes back after a remount.
TEST_F(TollgateCliDriver, DataOnTheDeviceSurvivesARemount)
{
    CreateImage("d.img", "device data password", {}, "2M");
    const Result first = Mount("d.img", "D", "device data password");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    // Numbered lines, so that data read back from a wrong place would not compare equal. The loop
    // stops once 4096 bytes are reached or passed, and the excess is cut off; what remains is
    // eight units of 512 bytes.
    const std::string pattern = [] {
        std::string text;
        for (int i = 0; text.size() < 4096; ++i)
            text += "block data " + std::to_string(i) + "\n";
        return text.substr(0, 4096);
    }();
    {
        // The data is written through the device and not into the image file, so that it passes
        // the driver. The offset 8192 and the length 4096 are both multiples of 512.
        const int device = ::open(DeviceOf(first.out).c_str(), O_WRONLY);
        ASSERT_GE(device, 0) << DeviceOf(first.out);
        ASSERT_EQ(::pwrite(device, pattern.data(), pattern.size(), 8192), static_cast<ssize_t>(pattern.size()));
        ::fsync(device);
        ::close(device);
    }
    // The device has been synced and closed by now: data still in a cache would not be in the
    // image yet, and an open device could make a plain dismount fail.
    ASSERT_EQ(Cli({"dismount", "D"}).exitCode, 0);
    // The pattern holds this text many times, so finding it in the image would mean that the data
    // was stored unencrypted.
    EXPECT_EQ(ServiceTest::ReadFile(Path("d.img")).find("block data 1"), std::string::npos);

    // Mounted under another letter and read-only, so what is read back comes from the image and
    // not from anything the first mount left behind.
    const Result second = Mount("d.img", "E", "device data password", {"--read-only"});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    std::string back(pattern.size(), '\0');
    const int device = ::open(DeviceOf(second.out).c_str(), O_RDONLY);
    ASSERT_GE(device, 0);
    EXPECT_EQ(::pread(device, back.data(), back.size(), 8192), static_cast<ssize_t>(back.size()));
    ::close(device);
    EXPECT_EQ(back, pattern);
    EXPECT_EQ(Cli({"dismount", "E"}).exitCode, 0);
}

TEST_F(TollgateCliDriver, MountTakesAPasswordOutsideTheCodePageWithAWarning)
{
    CreateImage("a.img", "????????????");
    // The twelve letters are taken as twelve '?', the password the image has. The mount succeeds,
    // and standard error holds the warning and nothing else.
    const Result mounted = Mount("a.img", "M", TwelveCyrillic);
    EXPECT_EQ(mounted.exitCode, 0);
    EXPECT_EQ(mounted.err, LossyWarning);
}

// The driver serves any number of managers: a mount that holds it while its password is typed
// blocks no other command, and each goes on as if alone.
TEST_F(TollgateCliDriver, TwoSessionsAtOnceBothWork)
{
    CreateImage("a.img", "password of a");
    CreateImage("b.img", "password of b");
    const std::string a = Path("a.img").string();
    const std::string b = Path("b.img").string();

    // This session is left at its prompt while the other commands run, which is the state the test
    // is about.
    CliTest::TerminalSession session(Arguments({"mount", a, "X", "--wait", "60"}), Environment());
    ASSERT_TRUE(session.WaitFor("Password: ")) << session.Screen(); // connected, waiting for the user

    // With --wait 1 a driver that the open session blocked would show as a failure after about a
    // second. The list is empty because X is not mounted before its password is in.
    const Result list = Cli({"list", "--wait", "1"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out, "");
    const Result other = Cli({"mount", b, "Y", "--password-stdin", "--wait", "1"}, "password of b\n");
    EXPECT_EQ(other.exitCode, 0) << other.err;

    // Only now does the first session go on, after another process has mounted a disk in the
    // meantime.
    session.Type("password of a\n");
    EXPECT_EQ(session.Finish(), 0) << session.Screen();
    EXPECT_NE(session.Screen().find("Mounted " + a + " on X:"), std::string::npos) << session.Screen();
    const Result both = Cli({"list"});
    // Looked up by letter and not by id, since it does not matter here which disk got which slot.
    EXPECT_NE(both.out.find("\tX\t"), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("\tY\t"), std::string::npos) << both.out;
}

// A user the driver does not serve (not root, not in the group quillon) is told so in one
// sentence with the command that adds them, before any password is asked; with the service
// stopped, a user is told how to start it instead of the manager trying to.
TEST_F(TollgateCliDriver, NonMemberIsToldWhyBeforeAnyPassword)
{
    if (!fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "setpriv (util-linux) is not installed";
    // Runs the command that follows as user and group 65534 without further groups, so that a
    // membership of the test's own process cannot slip through.
    const std::vector<std::string> nobody{"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    // A trial run: if this user cannot even start the program, the failures below would say
    // nothing about the driver.
    std::vector<std::string> version = nobody;
    version.insert(version.end(), {Program, "--version"});
    if (ServiceTest::RunProcess(version).exitCode != 0)
        GTEST_SKIP() << "an unprivileged user cannot run " << Program << " (a folder on its path is closed to others)";
    const std::string name = [] {
        const passwd* entry = ::getpwuid(65534);
        // The program's message is expected to name the account; where the system has none for
        // this id, the number takes its place.
        return entry != nullptr ? std::string(entry->pw_name) : std::string("65534");
    }();
    // Ends in the middle of the second line, because the system error that follows is not part of
    // the check.
    const std::string notAllowed = "You may not use the Quillon driver: your user is not in the group quillon. "
                                   "Add it with: sudo usermod -aG quillon " +
                                   name + "\n[Error opening driver] ";
    ServiceTest::ProcessOptions options;
    options.environment = Environment();
    // Works with the fixture's root and configuration but as the other user, without a terminal
    // and without input.
    const auto run = [&](const std::vector<std::string>& arguments) {
        std::vector<std::string> all = nobody;
        all.push_back(Program);
        all.insert(all.end(), arguments.begin(), arguments.end());
        return ServiceTest::RunProcess(all, options);
    };

    // Nothing has started the service yet, as SetUp only registers it. The user gets 6 and the
    // command to run, and the missing pid file below shows that no service came up.
    const ServiceTest::ProcessResult stopped = run({"list"});
    EXPECT_EQ(stopped.exitCode, 6);
    EXPECT_TRUE(stopped.err.starts_with("The driver service Quillon40 is not running: start it with sudo "))
        << stopped.err;
    EXPECT_NE(stopped.err.find("keelson /RUN Quillon40\n"), std::string::npos) << stopped.err;
    EXPECT_FALSE(fs::exists(root / "var/log/quillon/Quillon40.pid")) << "a user's manager started the service";

    ASSERT_EQ(Cli({"list"}).exitCode, 0); // root starts it
    const ServiceTest::ProcessResult running = run({"list"});
    // The same command as before, but with the service running: now it is the missing membership
    // that stops it, and the exit code is 7 instead of 6.
    EXPECT_EQ(running.exitCode, 7);
    EXPECT_TRUE(running.err.starts_with(notAllowed)) << running.err;

    CreateImage("n.img", "password of n");
    // Others may read the image, so that the refusal cannot be about the file; only the membership
    // is left as its cause.
    fs::permissions(Path("n.img"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    std::vector<std::string> mount = nobody;
    mount.insert(mount.end(), {Program, "mount", Path("n.img").string(), "N"});
    // A terminal is used on purpose: with one, a program that asked for the password too early
    // would show its prompt, and the search below would find it. Nothing is typed, so such a
    // program would also not come to its end.
    CliTest::TerminalSession session(mount, Environment());
    EXPECT_EQ(session.Finish(), 7);
    EXPECT_EQ(session.Screen().find("Password"), std::string::npos) << session.Screen();
    // Only the first line of the text is searched for: a terminal turns a line feed into CR LF, so
    // two lines would not match as one string.
    EXPECT_NE(session.Screen().find(notAllowed.substr(0, notAllowed.find('\n'))), std::string::npos)
        << session.Screen();
}

// tollgate-cli run by members of the group quillon without root: each works in a folder of
// their own, with their own configuration.
class TollgateCliUsers : public TollgateCliDriver {
protected:
    using User = DriverTest::TestUser;

    void SetUp() override
    {
        TollgateCliDriver::SetUp();
        // A skip or a failed ASSERT in the base's SetUp returns from that function only, so its
        // outcome has to be asked for before going on.
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!fs::exists("/usr/sbin/useradd") || !fs::exists("/usr/bin/setpriv"))
            GTEST_SKIP() << "useradd and setpriv are needed to run as throwaway users";
        const std::optional<User> madeA = users.Add("a", true);
        const std::optional<User> madeB = users.Add("b", true);
        if (!madeA || !madeB)
            GTEST_SKIP() << "throwaway users could not be made: " << users.Problem();
        a = *madeA;
        b = *madeB;
        for (const User& user : {a, b}) {
            const fs::path home = HomeOf(user);
            fs::create_directories(home);
            // The folder is made by root, handed to the user and then closed to everyone else. An
            // image in it can therefore be created by its owner, and another ordinary user cannot
            // reach it with their own rights.
            ASSERT_EQ(::chown(home.c_str(), user.uid, user.gid), 0);
            fs::permissions(home, fs::perms::owner_all);
        }
        // As in the test for non-members, a trial run tells a closed folder on the way to the
        // program from a real failure.
        std::vector<std::string> version = As(a, {Program, "--version"});
        if (CliTest::Run(version, {}, {}).exitCode != 0)
            GTEST_SKIP() << "a user cannot run " << Program << " (a folder on its path is closed to others)";
        // The service has to run before the users' commands: an ordinary user is told how to start
        // it, and the program does not start it for them.
        ASSERT_EQ(Cli({"list"}).exitCode, 0); // root starts the service
    }

    fs::path HomeOf(const User& user) const { return root / ("home-" + user.name); }

    static std::vector<std::string> As(const User& user, const std::vector<std::string>& arguments)
    {
        // --init-groups loads the groups that the account belongs to, quillon among them. The user
        // and group ids alone would not bring the membership that these tests are about.
        std::vector<std::string> all{"/usr/bin/setpriv", "--reuid=" + std::to_string(user.uid),
                                     "--regid=" + std::to_string(user.gid), "--init-groups"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return all;
    }

    CliTest::Environment EnvironmentOf(const User& user) const
    {
        // The system root is the same for all users, so that they meet the same driver;
        // configuration and home are the user's own.
        return {{"QUILLON_ROOT", root.Path().string()},
                {"XDG_CONFIG_HOME", (HomeOf(user) / "config").string()},
                {"HOME", HomeOf(user).string()}};
    }

    Result CliAs(const User& user, const std::vector<std::string>& arguments, const std::string& input = {}) const
    {
        std::vector<std::string> all{Program};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return CliTest::Run(As(user, all), input, EnvironmentOf(user));
    }

    // A shell command run as the user.
    Result ShellAs(const User& user, const std::string& script, const std::string& argument) const
    {
        // The word sh becomes $0 and the argument $1, so a path reaches the script without being
        // pasted into its text, and its spaces or quotes do no harm.
        return CliTest::Run(As(user, {"/bin/sh", "-c", script, "sh", argument}), {}, EnvironmentOf(user));
    }

    static std::string DirectoryOf(const std::string& out)
    {
        const std::size_t at = out.find("Directory: ");
        if (at == std::string::npos)
            return {};
        // 11 is the length of the label, as 8 is in DeviceOf.
        return out.substr(at + 11, out.find('\n', at) - at - 11);
    }

    DriverTest::TestUsers users;
    User a;
    User b;
};

// A member makes an image with ext4, mounts it and writes into its folder as themselves; the
// listing names them, the device and the folder; another member may not dismount it; the file
// is there after a dismount and a second mount.
TEST_F(TollgateCliUsers, AMemberUsesTheirOwnDiskWithoutRoot)
{
    const std::string image = (HomeOf(a) / "own.img").string();
    // No --filesystem is given, and ext4 is what comes out, so it is the default here.
    const Result created = CliAs(a, {"create", image, "--size", "8M", "--quick", "--password-stdin"}, "own password\n");
    // Asked ahead of the ASSERT on the exit code, so that a disk left mounted is reported even
    // when the create has failed.
    EXPECT_EQ(Cli({"list"}).out, ""); // dismounted after the file system was made, or failed to be
    ASSERT_EQ(created.exitCode, 0) << created.err;
    EXPECT_EQ(created.out, "Created " + image + "\nFile system: ext4\n");
    struct stat info {};
    // The file has to belong to the user and not to root, although the driver's service was
    // started by root.
    ASSERT_EQ(::stat(image.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, a.uid);

    const Result mounted = CliAs(a, {"mount", image, "M", "--password-stdin"}, "own password\n");
    ASSERT_EQ(mounted.exitCode, 0) << mounted.err;
    const std::string folder = DirectoryOf(mounted.out);
    const std::string device = DeviceOf(mounted.out);
    EXPECT_EQ(folder, (root / "media/quillon/M").string()) << mounted.out;
    // The user writes this without help from root, so the top folder of the new file system has to
    // be writable for them.
    ASSERT_EQ(ShellAs(a, "printf 'written by its owner' > \"$1/note.txt\"", folder).exitCode, 0);

    const Result listed = CliAs(b, {"list"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    // The other member sees the whole line, with the owner's name, the device and the folder
    // behind the four columns that FirstColumns keeps. The dash at the end means that no
    // auto-dismount is set.
    EXPECT_EQ(listed.out, "0\tM\t8MB\t" + image + "\t" + a.name + "\t" + device + "\t" + folder + "\t-\n");
    const Result json = CliAs(b, {"list", "--json"});
    EXPECT_NE(json.out.find("\"mount_point\": \"" + folder + "\", \"owner_uid\": " + std::to_string(a.uid) +
                            ", \"auto_dismount_seconds\": null, \"auto_dismount_left_seconds\": null, "
                            "\"auto_dismount_in_use\": false}"),
              std::string::npos)
        << json.out;

    // --force gets past open files but not past ownership, so both commands have to get the same
    // answer.
    for (const std::vector<std::string>& dismount :
         {std::vector<std::string>{"dismount", "M"}, {"dismount", "M", "--force"}}) {
        SCOPED_TRACE(dismount.back());
        const Result refused = CliAs(b, dismount);
        EXPECT_EQ(refused.exitCode, 7);
        EXPECT_TRUE(
            refused.err.starts_with("M: was mounted by " + a.name + ": only " + a.name + " or root may dismount it\n"))
            << refused.err;
    }
    // For a user who is not root, --all covers their own disks. This one has none, so the command
    // succeeds and prints nothing, and the other member's disk stays mounted.
    const Result theirAll = CliAs(b, {"dismount", "--all"});
    EXPECT_EQ(theirAll.exitCode, 0) << theirAll.err;
    EXPECT_EQ(theirAll.out, "");

    ASSERT_EQ(CliAs(a, {"dismount", "M"}).exitCode, 0);
    // Mounted under another letter and so in another folder: the note read there can only come
    // from the image.
    const Result again = CliAs(a, {"mount", image, "N", "--password-stdin"}, "own password\n");
    ASSERT_EQ(again.exitCode, 0) << again.err;
    const Result read = ShellAs(a, "cat \"$1/note.txt\"", DirectoryOf(again.out));
    EXPECT_EQ(read.out, "written by its owner");
    EXPECT_EQ(CliAs(a, {"dismount", "--all"}).exitCode, 0);
}

// Each kind of file system a member's create makes is the member's to write into; none leaves
// the image blank (no folder when it is mounted).
TEST_F(TollgateCliUsers, CreateMakesTheChosenFileSystem)
{
    struct Case {
        std::string kind;
        std::string said; // the line after "Created"
    };
    for (const Case& c : {Case{"fat", "File system: FAT\n"}, Case{"ext4", "File system: ext4\n"}, Case{"none", ""}}) {
        SCOPED_TRACE(c.kind);
        const std::string image = (HomeOf(a) / (c.kind + ".img")).string();
        const Result created =
            CliAs(a, {"create", image, "--size", "8M", "--quick", "--filesystem", c.kind, "--password-stdin"},
                  "kind password\n");
        ASSERT_EQ(created.exitCode, 0) << created.err;
        EXPECT_EQ(created.out, "Created " + image + "\n" + c.said);
        const Result mounted = CliAs(a, {"mount", image, "K", "--password-stdin"}, "kind password\n");
        const std::string folder = DirectoryOf(mounted.out);
        // A blank image has no file system to mount, so the output names no folder, and there is
        // nothing to write into.
        if (c.kind == "none") {
            EXPECT_EQ(folder, "") << mounted.out;
        } else {
            ASSERT_EQ(mounted.exitCode, 0) << mounted.err;
            // Where the kernel has no FAT driver, a FUSE one serves it read-only: readable then.
            const bool readOnly = mounted.out.find("\nRead-only: ") != std::string::npos;
            // Both scripts end by printing the same word, one after it has listed the folder, the
            // other by writing a file and reading it back, so a single comparison serves for both.
            const Result written = ShellAs(
                a, readOnly ? "ls -a \"$1\" >/dev/null && echo data" : "echo data > \"$1/file\" && cat \"$1/file\"",
                folder);
            EXPECT_EQ(written.out, "data\n") << written.err << mounted.out;
        }
        // Done by root, who may dismount another user's disk. It is needed in each turn, because
        // the next one mounts on K again.
        EXPECT_EQ(Cli({"dismount", "K"}).exitCode, 0);
    }
}

// The image a user mounts is opened with the user's own permissions: a link to a file only root
// may read is refused by the user's own open, and nothing is mounted.
TEST_F(TollgateCliUsers, AnImageTheUserCannotOpenIsNotMounted)
{
    CreateImage("secret.img", "root's password");
    // The image was made by root, and from here on only its owner may read or write it.
    fs::permissions(Path("secret.img"), fs::perms::owner_read | fs::perms::owner_write);
    const fs::path link = HomeOf(a) / "link.img";
    fs::create_symlink(Path("secret.img"), link);
    // The password is the right one, so nothing but the permissions stands in the way. The link
    // lies in the user's own folder; it is the file behind it that the open is refused for.
    const Result refused = CliAs(a, {"mount", link.string(), "L", "--password-stdin"}, "root's password\n");
    EXPECT_EQ(refused.exitCode, 7) << refused.err;
    EXPECT_NE(refused.err.find("Permission denied"), std::string::npos) << refused.err;
    EXPECT_EQ(Cli({"list"}).out, "");
}

// A favourite mounts with its letter and options, by index or by its image; when its letter is
// taken, on the first free one; the favourite itself stays as it is.
TEST_F(TollgateCliDriver, FavoritesMountWithTheirLetterAndOptions)
{
    CreateImage("f.img", "favourite password");
    CreateImage("g.img", "other password");
    const std::string image = Path("f.img").string();
    ASSERT_EQ(Cli({"favorites", "add", image, "Q", "-r"}).exitCode, 0);
    // Kept for the comparison at the end: neither mounting nor falling back to another letter may
    // change what is stored.
    const std::string favorites = Cli({"favorites"}).out;

    // A favourite stores the options but no password, so a wrong one ends with 3 as in a plain
    // mount.
    EXPECT_EQ(Cli({"favorites", "mount", "0", "--password-stdin"}, "not the password\n").exitCode, 3);
    const Result byIndex = Cli({"favorites", "mount", "0", "--password-stdin"}, "favourite password\n");
    ASSERT_EQ(byIndex.exitCode, 0) << byIndex.err;
    EXPECT_TRUE(byIndex.out.starts_with("Mounted " + image + " on Q:\nDevice: ")) << byIndex.out;
    const std::string device = DeviceOf(byIndex.out);
    // Only a loop device has an entry in /sys/block; where the letter leads to a file, this check
    // is left out. The 1 means that the kernel itself holds the device to be read-only.
    if (device.starts_with("/dev/loop")) {
        EXPECT_EQ(ServiceTest::ReadFile("/sys/block/" + fs::path(device).filename().string() + "/ro"), "1\n");
    }
    EXPECT_EQ(FirstColumns(Cli({"list"}).out), "0\tQ\t1MB\t" + image + "\n");
    ASSERT_EQ(Cli({"dismount", "Q"}).exitCode, 0);

    // Takes the favourite's letter away, so that the next mount has to look for another one.
    ASSERT_EQ(Mount("g.img", "Q", "other password").exitCode, 0);
    const Result byPath = Cli({"favorites", "mount", image, "--password-stdin"}, "favourite password\n");
    ASSERT_EQ(byPath.exitCode, 0) << byPath.err;
    // Only Q is taken, so A is the first free letter. The change is a notice on standard error,
    // and the mount still ends with 0.
    EXPECT_EQ(byPath.err, "Drive letter Q: is in use; mounting on A:\n");
    EXPECT_TRUE(byPath.out.starts_with("Mounted " + image + " on A:\n")) << byPath.out;
    EXPECT_EQ(Cli({"favorites"}).out, favorites);
}

// A driver that was killed with disks mounted loses them; the command that finds its service
// stopped and starts it again says which letters were lost, once.
TEST_F(TollgateCliDriver, LettersLostByACrashedDriverAreReported)
{
    CreateImage("s.img", "crash password");
    CreateImage("t.img", "crash password");
    ASSERT_EQ(Mount("s.img", "S", "crash password").exitCode, 0);
    ASSERT_EQ(Mount("t.img", "T", "crash password").exitCode, 0);
    const pid_t daemon = ServiceTest::ReadPid(root / "var/log/quillon/Quillon40.pid");
    ASSERT_GT(daemon, 0);
    // SIGKILL cannot be caught, so the driver has no chance to dismount its disks or to stop in
    // good order, as in a crash.
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    // 600 turns of 50 ms are 30 seconds. The process has to be gone before the next command, which
    // might otherwise still take the service for running.
    for (int i = 0; i < 600 && !ServiceTest::ProcessGone(daemon); ++i)
        ::usleep(50000);
    ASSERT_TRUE(ServiceTest::ProcessGone(daemon));

    // This command finds the service stopped, starts it and names the lost letters on standard
    // error. Its own work still succeeds: the new driver has no disks, so the list is empty.
    const Result list = Cli({"list"});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out, "");
    EXPECT_EQ(list.err, "The driver service had stopped without dismounting its disks and was started again; "
                        "the disks of S:, T: were lost: mount their images again\n");
    EXPECT_EQ(Cli({"list"}).err, "");
    // The lost letter can be used again at once; nothing of the old disk may stand in its way.
    EXPECT_EQ(Mount("s.img", "S", "crash password").exitCode, 0);
}

// An image stored on another mounted disk's file system keeps that disk's volume in use: dismount
// --all takes it down first, wherever the two stand in the driver's list, so both go in one run.
TEST_F(TollgateCliDriver, DismountAllTakesAnImageStoredOnAnotherDiskFirst)
{
    if (!fs::exists("/sbin/mkfs.ext4") && !fs::exists("/usr/sbin/mkfs.ext4"))
        GTEST_SKIP() << "mkfs.ext4 (e2fsprogs) is not installed";
    const std::string password = "nested disk password";
    CreateImage("outer.img", password, {}, "16M");
    CreateImage("filler.img", password);
    {
        // The outer image gets its file system once for both cases. It is dismounted again because
        // a file system is mounted together with its disk, and this mount came too early for it.
        const Result first = Mount("outer.img", "O", password);
        ASSERT_EQ(first.exitCode, 0) << first.err;
        const ServiceTest::ProcessResult mkfs =
            ServiceTest::RunProcess({"/sbin/mkfs.ext4", "-q", "-F", DeviceOf(first.out)});
        ASSERT_EQ(mkfs.exitCode, 0) << mkfs.err;
        ASSERT_EQ(Cli({"dismount", "O"}).exitCode, 0);
    }
    struct NestingCase {
        std::string name;
        bool innerTakesALowerId; // a disk dismounted in between frees the lowest slot for the inner one
    };
    // Without the filler the outer disk gets slot 0 and the inner one slot 1. With it the filler
    // holds 0 and the outer disk 1; once the filler is gone, 0 is the lowest free slot, and the
    // inner disk takes it.
    for (const NestingCase& nesting :
         {NestingCase{"outer listed first", false}, NestingCase{"inner listed first", true}}) {
        SCOPED_TRACE(nesting.name);
        if (nesting.innerTakesALowerId) {
            ASSERT_EQ(Mount("filler.img", "F", password).exitCode, 0);
        }
        const Result outer = Mount("outer.img", "O", password);
        ASSERT_EQ(outer.exitCode, 0) << outer.err;
        // Without a folder there is no place to store the inner image on the outer disk, so the
        // rest cannot be tried here.
        if (outer.out.find("Directory: ") == std::string::npos)
            GTEST_SKIP() << "no file system was mounted (loop devices or mounts not allowed here): " << outer.out;
        const fs::path inner = root / "media/quillon/O/inner.img";
        // The inner image is stored on the outer disk and is still there in the second case, where
        // create would refuse it.
        if (!fs::exists(inner)) {
            const Result created =
                Cli({"create", inner.string(), "--size", "1M", "--filesystem", "none", "--quick", "--password-stdin"},
                    password + "\n");
            ASSERT_EQ(created.exitCode, 0) << created.err;
        }
        // The filler has to go after the outer disk is mounted and before the inner one is, or the
        // slots would fall out differently.
        if (nesting.innerTakesALowerId) {
            ASSERT_EQ(Cli({"dismount", "F"}).exitCode, 0);
        }
        const Result mounted = Cli({"mount", inner.string(), "I", "--password-stdin"}, password + "\n");
        ASSERT_EQ(mounted.exitCode, 0) << mounted.err;
        EXPECT_EQ(FirstColumns(Cli({"list"}).out),
                  nesting.innerTakesALowerId
                      ? "0\tI\t1MB\t" + inner.string() + "\n1\tO\t16MB\t" + Path("outer.img").string() + "\n"
                      : "0\tO\t16MB\t" + Path("outer.img").string() + "\n1\tI\t1MB\t" + inner.string() + "\n");

        const Result all = Cli({"dismount", "--all"});
        EXPECT_EQ(all.exitCode, 0) << all.err;
        EXPECT_EQ(all.out, "Dismounted I:\nDismounted O:\n");
        EXPECT_EQ(all.err, "");
        EXPECT_EQ(Cli({"list"}).out, "");
    }
}

// The walk-through of the README: create, mount, make a file system on the block device, mount
// again, use it, dismount.
TEST_F(TollgateCliDriver, WalkThroughWithAFileSystem)
{
    if (!fs::exists("/sbin/mkfs.ext4") && !fs::exists("/usr/sbin/mkfs.ext4"))
        GTEST_SKIP() << "mkfs.ext4 (e2fsprogs) is not installed";
    CreateImage("fs.img", "walk through password", {}, "16M");
    const std::string image = Path("fs.img").string();

    // The first mount is made only to reach the device, since the image is still blank. mkfs then
    // writes a file system to it, and a second mount is needed to have that one mounted as well.
    const Result first = Mount("fs.img", "M", "walk through password");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string device = DeviceOf(first.out);
    ASSERT_FALSE(device.empty()) << first.out;
    const ServiceTest::ProcessResult mkfs = ServiceTest::RunProcess({"/sbin/mkfs.ext4", "-q", "-F", device});
    ASSERT_EQ(mkfs.exitCode, 0) << mkfs.err;
    ASSERT_EQ(Cli({"dismount", "M"}).exitCode, 0);

    const Result second = Mount("fs.img", "M", "walk through password");
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const std::size_t at = second.out.find("Directory: ");
    if (at == std::string::npos)
        GTEST_SKIP() << "no file system was mounted (loop devices or mounts not allowed here): " << second.out;
    const fs::path directory = second.out.substr(at + 11, second.out.find('\n', at) - at - 11);
    EXPECT_EQ(directory, root / "media/quillon/M");
    EXPECT_NE(Cli({"list", "--json"}).out.find("\"mount_point\": \"" + directory.string() + "\""), std::string::npos);
    ServiceTest::WriteFile(directory / "hello.txt", "kept in the image");

    // A file open on the volume makes a plain dismount fail; --force goes through.
    const int open = ::open((directory / "hello.txt").c_str(), O_RDONLY | O_CLOEXEC); // held by this test alone
    // The file stays open through the next three dismounts; it is what makes the volume busy.
    ASSERT_GE(open, 0);
    ASSERT_EQ(::syncfs(open), 0); // on the disk before the forced dismount detaches the file system
    const Result busy = Cli({"dismount", "M"});
    EXPECT_EQ(busy.exitCode, 5);
    // The refusal names who holds the volume: this test, with the file open.
    const std::string holder = [] {
        std::ifstream in("/proc/self/comm");
        std::string name;
        std::getline(in, name);
        // The kernel cuts the name in comm to 15 characters. Read from there, the expected name is
        // cut the same way, which the file name of the test program would not be.
        return name + " (pid " + std::to_string(::getpid()) + ")";
    }();
    EXPECT_TRUE(busy.err.starts_with("M: is in use by " + holder + "; close it or use --force\n"
                                     "[UnmountImage: DeviceIoControl failed] "))
        << busy.err;
    // A run over all disks does not pass over a busy one in silence: the sentence and the exit
    // code are the same as for the single letter.
    const Result busyAll = Cli({"dismount", "-a"});
    EXPECT_EQ(busyAll.exitCode, 5);
    EXPECT_TRUE(busyAll.err.starts_with("M: is in use by " + holder + "; close it or use --force\n")) << busyAll.err;
    // Forced while the file is still open; closing it first would leave nothing to force.
    const Result forced = Cli({"dismount", "M", "-f"});
    ::close(open);
    ASSERT_EQ(forced.exitCode, 0) << forced.err;

    // The data is encrypted in the file and back after the next mount.
    EXPECT_EQ(ServiceTest::ReadFile(image).find("kept in the image"), std::string::npos);
    // A different letter and so a different folder: the text found there comes from the image and
    // not from the folder of the first mounts.
    const Result third = Mount("fs.img", "N", "walk through password");
    ASSERT_EQ(third.exitCode, 0) << third.err;
    EXPECT_EQ(ServiceTest::ReadFile(root / "media/quillon/N/hello.txt"), "kept in the image");
    EXPECT_EQ(Cli({"dismount", "N"}).exitCode, 0);
}

// A disk whose file system cannot be mounted stays mounted, but the mount says why and fails.
TEST_F(TollgateCliDriver, AFileSystemThatCannotBeMountedIsExplained)
{
    // The tools lie in /sbin or /usr/sbin, depending on the system.
    const std::string debugfs = fs::exists("/sbin/debugfs") ? "/sbin/debugfs" : "/usr/sbin/debugfs";
    if (!fs::exists("/sbin/mkfs.ext4") && !fs::exists("/usr/sbin/mkfs.ext4"))
        GTEST_SKIP() << "mkfs.ext4 (e2fsprogs) is not installed";
    CreateImage("refused.img", "refused file system", {}, "16M");
    const Result first = Mount("refused.img", "R", "refused file system");
    ASSERT_EQ(first.exitCode, 0) << first.err;
    const std::string device = DeviceOf(first.out);
    // The letter may lead to the disk's file where loop devices are not available; the test needs
    // a block device and is skipped then.
    if (device.empty() || !device.starts_with("/dev/"))
        GTEST_SKIP() << "no loop device for the letter here: " << first.out;
    ASSERT_EQ(ServiceTest::RunProcess({"/sbin/mkfs.ext4", "-q", "-F", device}).exitCode, 0);
    // As after a crash: the journal must be replayed, which a read-only device cannot do.
    const ServiceTest::ProcessResult marked =
        ServiceTest::RunProcess({debugfs, "-w", "-R", "feature needs_recovery", device});
    ASSERT_EQ(marked.exitCode, 0) << marked.err;
    // The disk is free again, so that each case below mounts the marked file system afresh.
    ASSERT_EQ(Cli({"dismount", "R"}).exitCode, 0);

    struct Case {
        const char* name;
        // Runs just before the mount, to bring about on the machine what the case needs.
        std::function<void()> prepare;
        std::vector<std::string> options;
        std::string why;
    };
    const fs::path folder = root / "media/quillon/R";
    // The order matters: the stray file stays in the folder once it is there, so the case that
    // fails over the journal has to come first. Both work on the same image, and mounting it
    // read-only leaves the journal as it was.
    const Case cases[] = {
        {"a journal to replay on a read-only mount",
         [] {},
         {"--read-only"},
         "the ext4 file system needs its journal replayed: mount the image read-write once"},
        {"root's files in the letter's folder",
         [&] {
             fs::create_directories(folder);
             ServiceTest::WriteFile(folder / "stray.txt", "not the disk's");
         },
         {},
         "its folder " + folder.string() + " is not empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        const Result mounted = Mount("refused.img", "R", "refused file system", c.options);
        // The program ends with 1 although the disk itself is there: the output says Mounted, and
        // the dismount at the end of the turn succeeds.
        EXPECT_EQ(mounted.exitCode, 1) << mounted.err;
        EXPECT_NE(mounted.out.find("Mounted "), std::string::npos) << mounted.out;
        EXPECT_NE(mounted.err.find(std::string("The file system of R: was not mounted: ") + c.why), std::string::npos)
            << mounted.err;
        EXPECT_EQ(Cli({"dismount", "R"}).exitCode, 0);
    }
    fs::remove_all(folder);
}

} // namespace
