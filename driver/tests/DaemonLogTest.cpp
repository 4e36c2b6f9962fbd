// The real daemon's log: one time-stamped line per mount, dismount, refusal and failure, saying
// who asked, which image and letter, and the outcome; never a password nor a header key. The
// daemon runs in the foreground here, its log on standard error (the fixture's quillon40.log).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>

#include "testing/DaemonUsersFixture.h"
#include "testing/ServiceTestSupport.h"

namespace {

using namespace DriverTest;
namespace fs = std::filesystem;

// Drives a running daemon through mounts, dismounts and refusals, as root and as other users, and
// checks the lines these leave in the log. ExpectOneLine rereads the file, filters it by text
// fragments and wants a single match in the stamped form. The log grows over the whole test, so
// the fragments must name enough of letter, image and user to fit one event. Later refusals need
// disks that earlier requests left mounted, so the order of steps matters.
const std::regex StampedLine(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d (error|warning|info|debug): .+$)");

std::vector<std::uint8_t> UnmountInput(std::uint32_t id)
{
    std::vector<std::uint8_t> input(sizeof(UnmountRequest));
    const UnmountRequest request{id, 0};
    std::memcpy(input.data(), &request, sizeof request);
    return input;
}

std::string Hex(const std::uint8_t* bytes, std::size_t size)
{
    std::string text;
    // Two digits and the terminating zero. %02x keeps leading zeros, so the byte 0x0a becomes
    // "0a"; without them the key searches would miss.
    char two[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", unsigned(bytes[i]));
        text += two;
    }
    return text;
}

class DaemonLogTest : public DaemonUsersFixture {
protected:
    DaemonLogTest() : DaemonUsersFixture("quillon-log") {}

    std::vector<std::string> LogLines() const
    {
        // Opened afresh on each call, so lines written since the last call are seen. A file that
        // can't be opened gives an empty list, which ExpectOneLine reports as zero matches.
        std::ifstream file(root.Path() / "quillon40.log");
        std::vector<std::string> lines;
        for (std::string line; std::getline(file, line);)
            lines.push_back(line);
        return lines;
    }

    // The lines that hold every part, in order of writing.
    std::vector<std::string> LinesWith(const std::vector<std::string>& parts) const
    {
        std::vector<std::string> found;
        for (const std::string& line : LogLines()) {
            // Parts are plain substrings tested independently: their order in the line doesn't
            // matter, and an empty list would match every line.
            bool all = true;
            for (const std::string& part : parts)
                all = all && line.find(part) != std::string::npos;
            if (all)
                found.push_back(line);
        }
        return found;
    }

    // Expects exactly one line holding every part, stamped.
    void ExpectOneLine(const std::vector<std::string>& parts) const
    {
        const std::vector<std::string> lines = LinesWith(parts);
        std::string shown;
        for (const std::string& part : parts)
            shown += "[" + part + "]";
        // Zero matches and duplicates both fail here. The assert leaves only this helper, before
        // front() could touch an empty vector; the calling test goes on.
        ASSERT_EQ(lines.size(), 1u) << shown << "\n" << Everything();
        EXPECT_TRUE(std::regex_match(lines.front(), StampedLine)) << lines.front();
    }

    std::string Everything() const
    {
        std::string text;
        for (const std::string& line : LogLines())
            text += line + "\n";
        return text;
    }

    // Runs tollgate-cli as root against the daemon, the lines given on its standard input.
    int Cli(const std::string& arguments, const std::string& input) const
    {
        ServiceTest::ScopedRoot scoped(root.Path());
        // A shell splits this, so paths stand in single quotes and callers quote those inside
        // arguments. Home and configuration point into the test's directory, which keeps the
        // manager off the real user's settings.
        const std::string command = "XDG_CONFIG_HOME='" + (root.Path() / "config").string() + "' HOME='" +
                                    root.Path().string() + "' '" + TOLLGATE_CLI_PROGRAM + "' " + arguments +
                                    " >/dev/null 2>&1";
        FILE* cli = ::popen(command.c_str(), "w");
        if (!cli)
            return -1;
        std::fwrite(input.data(), 1, input.size(), cli);
        // Closing the pipe gives the program end of input, then waits for its exit, so it has
        // finished before the caller reads the log. Death by a signal or a failed pclose yields
        // -1, never a valid exit code.
        const int status = ::pclose(cli);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(DaemonLogTest, OneStampedLinePerMountDismountAndRefusalNeverAPassword)
{
    const std::string root_ = "uid 0 (root)";
    const std::string member = "uid " + std::to_string(member_.uid) + " (" + member_.name + ")";
    const std::string other = "uid " + std::to_string(other_.uid) + " (" + other_.name + ")";

    // Through the manager, with a password: created, mounted and dismounted.
    const std::string password = "Log-test passphrase 7391";
    const fs::path vault = root.Path() / "vault.img";
    ASSERT_EQ(
        Cli("create '" + vault.string() + "' --size 64K --filesystem none --quick --password-stdin", password + "\n"),
        0);
    ASSERT_EQ(Cli("mount '" + vault.string() + "' S --password-stdin", password + "\n"), 0);
    ASSERT_EQ(Cli("dismount S", ""), 0);
    ExpectOneLine({"info: mount of " + vault.string() + " on S: (disk 0) by " + root_ + ": done"});
    ExpectOneLine(
        {"info: dismount of S: (disk 0, " + vault.string() + ", owner " + root_ + ") by " + root_ + ": done"});

    // A user who is not in the group, refused when connecting.
    auto stranger = ConnectAs(stranger_, daemon.ControlPath());
    ASSERT_TRUE(stranger);
    EXPECT_EQ(stranger->OpenStatus(), STATUS_ACCESS_DENIED);
    // Two fragments, since the pid between them isn't known here.
    ExpectOneLine({"warning: connection of uid " + std::to_string(stranger_.uid) + " (" + stranger_.name + ") (pid ",
                   "refused: not root and not in the group quillon"});

    // A locked image: mounted already.
    TestImage locked = CreateImage(root.Path() / "locked.img", ImageParams{});
    ASSERT_EQ(client->Request(IOCTL_QX_MOUNT, MountRequestFor(locked, u'T', 0), 0).status, STATUS_SUCCESS);
    // The letter U is free, so it is the image, still held by the disk on T, that causes the
    // refusal.
    ASSERT_EQ(client->Request(IOCTL_QX_MOUNT, MountRequestFor(locked, u'U', 0), 0).status, STATUS_SHARING_VIOLATION);
    ExpectOneLine({"info: mount of " + locked.path.string() + " on T: (disk " + std::to_string(client->IdOf('T')) +
                   ") by " + root_ + ": done"});
    ExpectOneLine({"warning: mount of " + locked.path.string() + " on U: by " + root_ +
                   ": refused: the image is locked: mounted already, or in use (status 0xC0000043)"});

    // Another user's disk, and the per-user limit.
    auto a = ConnectAs(member_, daemon.ControlPath());
    auto b = ConnectAs(other_, daemon.ControlPath());
    ASSERT_TRUE(a && b);
    std::vector<TestImage> images;
    // One image more than the limit: with 4 allowed, user0 to user3 go on E to H and user4 is left
    // to be refused on K. Root's disk on T is still mounted and doesn't count against this user.
    for (int i = 0; i < int(QX_USER_DISK_LIMIT) + 1; ++i)
        images.push_back(UserImage("user" + std::to_string(i) + ".img", member_));
    for (std::uint32_t i = 0; i < QX_USER_DISK_LIMIT; ++i)
        ASSERT_EQ(MountByDescriptor(*a, images[i], char16_t(u'E' + i)), STATUS_SUCCESS);
    EXPECT_EQ(MountByDescriptor(*a, images.back(), u'K'), STATUS_QUOTA_EXCEEDED);
    ExpectOneLine({"warning: mount of " + images.back().path.string() + " on K: by " + member,
                   "refused: the user already has 4 disks mounted"});
    // Looked up while E is mounted; the number is needed again for the line logged once the disk
    // is gone.
    const std::uint32_t id = client->IdOf('E');
    // The refusal has to come first, while the disk exists; the owner's success afterwards shows
    // that the refused request left it mounted.
    EXPECT_EQ(b->Request(IOCTL_QX_UNMOUNT, UnmountInput(id), 0).status, STATUS_ACCESS_DENIED);
    ExpectOneLine({"warning: dismount of E: (disk " + std::to_string(id) + ", " + images[0].path.string() + ", owner " +
                       member + ") by " + other,
                   "refused: the disk belongs to " + member});
    EXPECT_EQ(a->Request(IOCTL_QX_UNMOUNT, UnmountInput(id), 0).status, STATUS_SUCCESS);
    ExpectOneLine({"info: dismount of E: (disk " + std::to_string(id) + ", " + images[0].path.string() + ", owner " +
                   member + ") by " + member + ": done"});

    // Nothing secret: neither the password, nor a header key in hex.
    const std::string log = Everything();
    EXPECT_EQ(log.find(password), std::string::npos);
    // The digits alone would give away a password that was logged in part.
    EXPECT_EQ(log.find("7391"), std::string::npos);
    EXPECT_EQ(log.find(Hex(locked.headerKey, sizeof locked.headerKey)), std::string::npos);
    // The first 8 bytes, 16 hex digits, also catch a key logged in shortened form.
    EXPECT_EQ(log.find(Hex(locked.headerKey, 8)), std::string::npos);
    // Every line of the daemon is stamped.
    for (const std::string& line : LogLines())
        EXPECT_TRUE(std::regex_match(line, StampedLine)) << line;
}

} // namespace
