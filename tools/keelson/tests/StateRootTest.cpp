// A system root that another user could change is refused by the driver's program and by
// keelson, with the reason, and nothing outside the tree is touched: a tree an unprivileged user
// planted with symbolic links into a root-owned folder and onto a mounted file system, a folder
// writable by others, a root that is itself a symbolic link, and above the root a folder writable
// by others that is not sticky or a symbolic link on the way.
#include "testing/ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <sys/mount.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

constexpr const char* Quillon40 =
#ifdef QUILLON40_PROGRAM
    QUILLON40_PROGRAM;
#else
    nullptr;
#endif

// Runs a shell command line as nobody, without root's groups.
bool AsNobody(const std::string& commandLine)
{
    const ServiceTest::ProcessResult result = ServiceTest::RunProcess(
        {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "/bin/sh", "-ec", commandLine});
    EXPECT_EQ(result.exitCode, 0) << commandLine << "\n" << result.err;
    return result.exitCode == 0;
}

bool IsMountPoint(const fs::path& path)
{
    struct stat folder {
    }, parent{};
    return ::lstat(path.c_str(), &folder) == 0 && ::lstat(path.parent_path().c_str(), &parent) == 0 &&
           folder.st_dev != parent.st_dev;
}

class StateRoot : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!ServiceTest::IsRoot())
            GTEST_SKIP() << "trees of other users need root";
        // A root-owned folder with files, and a file system mounted elsewhere: what planted links
        // point at.
        ServiceTest::WriteFile(base / "victim/keep", "kept");
        ServiceTest::WriteFile(base / "victim/folder/keep", "kept");
        fs::create_directories(base / "mnt/L");
        mounted = ::mount("tmpfs", (base / "mnt/L").c_str(), "tmpfs", 0, "size=64k") == 0;
        // Where every user may make folders, as in /tmp.
        fs::create_directories(base / "tmp");
        fs::permissions(base / "tmp", fs::perms(01777));
    }
    void TearDown() override
    {
        if (mounted)
            ::umount2((base / "mnt/L").c_str(), MNT_DETACH);
    }

    ServiceTest::TempRoot base;
    bool mounted = false;
};

TEST_F(StateRoot, TreesOthersCanChangeAreRefusedAndNothingOutsideIsTouched)
{
    struct Case {
        std::string name;
        std::function<bool(const fs::path& tree)> plant;
        std::string offender; // relative to the tree, or to the base when it starts with '/'
        std::string reason;
        std::string tree = ""; // relative to the base; by default a new folder in its tmp
    };
    const fs::path victim = base / "victim";
    const fs::path mnt = base / "mnt";
    const Case cases[] = {
        {"planted by another user",
         [&](const fs::path& tree) {
             return AsNobody("mkdir -p " + tree.string() + "/run/quillon " + tree.string() + "/media && ln -s " +
                             victim.string() + " " + tree.string() + "/run/quillon/Device && ln -s " + mnt.string() +
                             " " + tree.string() + "/media/quillon");
         },
         "", "owned by user 65534"},
        {"a folder writable by others",
         [](const fs::path& tree) {
             fs::create_directories(tree / "run/quillon");
             fs::permissions(tree / "run", fs::perms(0777));
             return true;
         },
         "run", "writable by others"},
        {"a folder writable by its group",
         [](const fs::path& tree) {
             fs::create_directories(tree / "var/lib/quillon");
             fs::permissions(tree / "var/lib/quillon", fs::perms(0775));
             return true;
         },
         "var/lib/quillon", "writable by others"},
        {"a root that is a symbolic link",
         [&](const fs::path& tree) {
             fs::create_directories(base / "real-tree");
             fs::create_directory_symlink(base / "real-tree", tree);
             return true;
         },
         "", "a symbolic link"},
        {"a folder above the root writable by others, not sticky",
         [&](const fs::path& tree) {
             fs::create_directories(tree);
             fs::permissions(tree.parent_path(), fs::perms(0777));
             return true;
         },
         "/open", "writable by others", "open/tree"},
        {"a symbolic link on the way to the root",
         [&](const fs::path& tree) {
             fs::create_directories(base / "real-parent/tree");
             fs::create_directory_symlink(base / "real-parent", tree.parent_path());
             return true;
         },
         "/tmp/link", "a symbolic link", "tmp/link/tree"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tree = c.tree.empty() ? base / "tmp" / ("tree" + std::to_string(index++)) : base / c.tree;
        ASSERT_TRUE(c.plant(tree));
        const fs::path offender = c.offender.empty()          ? tree
                                  : c.offender.front() == '/' ? base / c.offender.substr(1)
                                                              : tree / c.offender;
        const std::vector<std::pair<std::string, std::string>> environment = {{"QUILLON_ROOT", tree.string()}};

        if (Quillon40) {
            // A daemon that starts would serve until the time runs out (exit 124).
            const ServiceTest::ProcessResult daemon =
                ServiceTest::RunProcess({"/usr/bin/timeout", "20", Quillon40}, {{}, environment, {}});
            EXPECT_EQ(daemon.exitCode, 1);
            EXPECT_NE(daemon.err.find("unsafe system root: " + offender.string() + ": " + c.reason), std::string::npos)
                << daemon.err;
        }
        const ServiceTest::ProcessResult keelson =
            ServiceTest::RunProcess({KEELSON_PROGRAM, "/REG", "Quillon40", "/usr/bin/true"}, {{}, environment, {}});
        EXPECT_EQ(keelson.out, "Registering driver... Failed\n");
        EXPECT_EQ(keelson.exitCode, 1);
        EXPECT_NE(keelson.err.find("unsafe system root: " + offender.string() + ": " + c.reason), std::string::npos)
            << keelson.err;
        EXPECT_FALSE(fs::exists(tree / "var/lib/quillon/services/Quillon40"));

        EXPECT_EQ(ServiceTest::ReadFile(victim / "keep"), "kept");
        EXPECT_EQ(ServiceTest::ReadFile(victim / "folder/keep"), "kept");
        EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 2);
        if (mounted) {
            EXPECT_TRUE(IsMountPoint(mnt / "L"));
        }
    }
}

} // namespace
