// The driver's log: time stamps, one line per message, the journal's priority prefixes, and the
// log file's rotation by size (a small limit here), which loses no line and follows no link.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/kernel/LogFile.h"
#include "platform/kernel/ServiceLog.h"
#include "testing/TempFolder.h"

namespace {

using namespace Kernel;
namespace fs = std::filesystem;

// A file that can't be opened gives an empty string, just as an empty file does, so a test that
// cares must check for the file itself.
std::string ReadText(const fs::path& path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The line end is dropped from each line, and a final line end adds no empty entry: "a\nb\n" gives
// two lines.
std::vector<std::string> Lines(const fs::path& path)
{
    std::vector<std::string> lines;
    std::istringstream text(ReadText(path));
    for (std::string line; std::getline(text, line);)
        lines.push_back(line);
    return lines;
}

// Sets TZ for the scope.
class ScopedZone {
public:
    // The old value is copied into a string because setenv may invalidate the pointer getenv
    // returned. tzset makes the C library take up the new zone.
    explicit ScopedZone(const char* zone)
    {
        if (const char* previous = std::getenv("TZ"))
            previous_ = previous;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // A variable that was unset is removed again rather than set to an empty value, which would be
    // a different setting.
    ~ScopedZone()
    {
        if (previous_)
            ::setenv("TZ", previous_->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::optional<std::string> previous_;
};

// Standard error sent to a file for the scope.
class CapturedStandardError {
public:
    // The real standard error is duplicated before the body redirects descriptor 2. Code that
    // writes to descriptor 2 needs no change: the number stays the same and only the file behind
    // it differs.
    explicit CapturedStandardError(const fs::path& file) : saved_(::dup(STDERR_FILENO))
    {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    // Putting the saved descriptor back also closes the last descriptor this object held on the
    // capture file.
    ~CapturedStandardError()
    {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }

private:
    int saved_;
};

TEST(ServiceLog, TimeStampsAreISO8601ToTheMillisecondWithTheZonesOffset)
{
    // 2026-01-31 13:05:09.042 UTC.
    const auto time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1769864709042LL));
    struct Case {
        const char* zone;
        const char* stamp;
    };
    // In these POSIX zone strings the sign is the reverse of the one in the stamp: CET-1 lies one
    // hour east, so 13:05 UTC becomes 14:05+01:00, and NST3:30 lies west, so it becomes
    // 09:35-03:30. The half-hour zones check that the minutes of the offset are written too. Such
    // strings need no time zone database.
    const Case cases[] = {
        {"UTC0", "2026-01-31T13:05:09.042+00:00"},
        {"CET-1", "2026-01-31T14:05:09.042+01:00"},
        {"IST-5:30", "2026-01-31T18:35:09.042+05:30"},
        {"NST3:30", "2026-01-31T09:35:09.042-03:30"},
    };
    for (const Case& c : cases) {
        ScopedZone zone(c.zone);
        EXPECT_EQ(LogTimeStamp(time), c.stamp) << c.zone;
    }
}

TEST(ServiceLog, EachMessageIsOneStampedLineOrAPrefixedJournalLine)
{
    QuillonTest::TempFolder folder("quillon-log");
    const fs::path captured = folder.Path() / "stderr";
    {
        // The inner scope ends the capture before the file is read and before any check can fail.
        CapturedStandardError capture(captured);
        LogToStandardError();
        // The line ends around the message are dropped, while the one inside the file name must
        // come out as \x0A. Otherwise a file name could start a log line of its own.
        LogMessage(LogLevel::Warning, "\nmount of %s: refused\n", "/home/a/evil\nname.img");
        // From here the same LogMessage calls give journal lines, which start with a priority and
        // carry no time stamp.
        LogToJournal();
        LogMessage(LogLevel::Error, "failed");
        LogMessage(LogLevel::Warning, "refused");
        LogMessage(LogLevel::Info, "done: %s", "tab\there");
        LogMessage(LogLevel::Debug, "detail");
        // The choice of output outlives this test, so it is set back for the tests that follow.
        LogToStandardError();
    }
    const std::vector<std::string> lines = Lines(captured);
    // Five messages must give exactly five lines, in the order they were logged.
    ASSERT_EQ(lines.size(), 5u) << ReadText(captured);
    EXPECT_TRUE(
        std::regex_match(lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d warning: mount of )"
                                              R"(/home/a/evil\\x0Aname\.img: refused)")))
        << lines[0];
    // The numbers are the syslog priorities: 3 for an error, 4 for a warning, 6 for information
    // and 7 for debugging.
    EXPECT_EQ(lines[1], "<3>failed");
    EXPECT_EQ(lines[2], "<4>refused");
    EXPECT_EQ(lines[3], "<6>done: tab\\x09here");
    EXPECT_EQ(lines[4], "<7>detail");
}

TEST(ServiceLog, StandardErrorIsTheJournalOnlyWhenJournalStreamNamesIt)
{
    QuillonTest::TempFolder folder("quillon-log");
    const fs::path captured = folder.Path() / "stderr";
    // With standard error sent to a known file, its device and inode numbers can be read and
    // compared.
    CapturedStandardError capture(captured);
    struct stat info {};
    ASSERT_EQ(::fstat(STDERR_FILENO, &info), 0);
    // JOURNAL_STREAM holds the device and inode of the journal's stream as "device:inode". A
    // program can inherit the variable although its standard error was redirected since; the other
    // value, one inode further, stands for that case.
    const std::string own = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
    const std::string other = std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino + 1);
    for (const auto& [value, journal] :
         std::vector<std::pair<std::string, bool>>{{own, true}, {other, false}, {"", false}, {"junk", false}}) {
        ::setenv("JOURNAL_STREAM", value.c_str(), 1);
        EXPECT_EQ(StandardErrorIsJournal(), journal) << value;
    }
    ::unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(StandardErrorIsJournal());
}

class LogFileTest : public ::testing::Test {
protected:
    // keep counts the rotated files besides the current one, so keep = 2 leaves at most Test.log,
    // Test.log.1 and Test.log.2.
    LogFile::Options Options(std::uint64_t maxBytes, unsigned keep) const
    {
        LogFile::Options options;
        options.root = folder.Path();
        options.folder = "var/log/quillon";
        options.name = "Test.log";
        options.maxBytes = maxBytes;
        options.keep = keep;
        return options;
    }
    fs::path LogFolder() const { return folder.Path() / "var/log/quillon"; }

    QuillonTest::TempFolder folder{"quillon-logfile"};
};

TEST_F(LogFileTest, RotatesBySizeKeepingTheNewestLinesInOrderAndLosingNone)
{
    LogFile log(Options(100, 2));
    std::string problem;
    ASSERT_TRUE(log.Open(problem)) << problem;
    // 30 lines of 20 bytes (with the line end): five to a file of at most 100 bytes.
    for (int i = 0; i < 30; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "line %02d of the test", i);
        // The sums in this test need 19 characters plus the line end, so the length is checked
        // rather than assumed.
        ASSERT_EQ(std::strlen(line), 19u);
        ASSERT_TRUE(log.WriteLine(line));
    }
    EXPECT_FALSE(fs::exists(LogFolder() / "Test.log.3"));
    std::vector<std::string> kept;
    for (const char* name : {"Test.log.2", "Test.log.1", "Test.log"}) {
        ASSERT_TRUE(fs::exists(LogFolder() / name)) << name;
        EXPECT_LE(fs::file_size(LogFolder() / name), 100u) << name;
        for (const std::string& line : Lines(LogFolder() / name))
            kept.push_back(line);
    }
    // The last fifteen lines, in order, none missing.
    ASSERT_EQ(kept.size(), 15u);
    for (int i = 0; i < 15; ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, "line %02d of the test", 15 + i);
        EXPECT_EQ(kept[std::size_t(i)], expected);
    }
    // A line longer than the limit gets a file of its own.
    ASSERT_TRUE(log.WriteLine(std::string(150, 'x')));
    // The 150 characters and the line end are written whole, neither split nor cut, although the
    // file then exceeds its limit of 100.
    EXPECT_EQ(fs::file_size(LogFolder() / "Test.log"), 151u);
    EXPECT_EQ(Lines(LogFolder() / "Test.log.1").back(), "line 29 of the test");
}

// Goes through four set-ups of the folder in turn, each undone before the next, so their order
// matters. The target folder outside the log folder shows whether anything was written through a
// link.
TEST_F(LogFileTest, FollowsNoLinkAndRefusesAFolderOthersMayChange)
{
    const fs::path target = folder.Path() / "elsewhere";
    fs::create_directories(target);
    fs::create_directories(folder.Path() / "var/log");
    std::string problem;

    // The folder a link: refused, nothing written where it points.
    fs::create_directory_symlink(target, LogFolder());
    {
        LogFile log(Options(100, 2));
        EXPECT_FALSE(log.Open(problem));
        // The message must name the folder, so that an administrator can tell what was refused.
        EXPECT_NE(problem.find("var/log/quillon"), std::string::npos) << problem;
    }
    fs::remove(LogFolder());

    // The file a link: not opened.
    fs::create_directories(LogFolder());
    fs::create_symlink(target / "stolen", LogFolder() / "Test.log");
    {
        LogFile log(Options(100, 2));
        // Cleared so that the text checked afterwards can't be left over from the set-up before.
        problem.clear();
        EXPECT_FALSE(log.Open(problem));
    }
    // Opening a dangling link for writing could have created its target, so the target's absence
    // shows that the link was not followed.
    EXPECT_FALSE(fs::exists(target / "stolen"));
    fs::remove(LogFolder() / "Test.log");

    // The folder writable by others: refused.
    fs::permissions(LogFolder(), fs::perms(0777));
    {
        LogFile log(Options(100, 2));
        problem.clear();
        EXPECT_FALSE(log.Open(problem));
        EXPECT_NE(problem.find("writable by others"), std::string::npos) << problem;
    }
    fs::permissions(LogFolder(), fs::perms(0755));

    // A link put in place of a rotated file is replaced by the rotation, never written through.
    LogFile log(Options(40, 2));
    ASSERT_TRUE(log.Open(problem)) << problem;
    // The link is made after Open has succeeded, so it is the rotation and not the opening that
    // meets it.
    fs::create_symlink(target / "stolen", LogFolder() / "Test.log.1");
    // Each line takes 20 bytes with its end, so a 40-byte file holds two. Six lines fill three
    // files and cause two rotations, the first of which finds the link in its way.
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(log.WriteLine("a line of twenty ch"));
    EXPECT_FALSE(fs::exists(target / "stolen"));
    EXPECT_FALSE(fs::is_symlink(LogFolder() / "Test.log.1"));
}

} // namespace
