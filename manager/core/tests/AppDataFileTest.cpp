// The files of the application data folder against what another user of the folder may plant in
// it: links at the files' names or at the folder's, and root working for a user through sudo.
#include "manager/core/AppDataFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "manager/core/AppDataFolder.h"
#include "manager/core/FavoritesManager.h"
#include "manager/core/RandomGenerator.h"
#include "platform/system/WinApiException.h"
#include "testing/FileText.h"
#include "testing/TempFolder.h"

using ManagerTest::ReadFile;
using ManagerTest::WriteFile;
using QuillonTest::TempFolder;
namespace fs = std::filesystem;

namespace {

// What a store without favourites writes, with each line ended by CR LF.
const std::string EMPTY_FAVORITES = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Favorites>\r\n</Favorites>\r\n";

// Sets environment variables for its lifetime.
class ScopedEnvironment {
public:
    // Takes name and value pairs; a value of nullopt removes the variable. Each old value is saved
    // before the new one is set, and whether it was set at all is kept too.
    ScopedEnvironment(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values)
    {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            Set(name, value);
        }
    }
    // Restores in the order of the list, so a name may appear in it only once: the second entry
    // would have saved the first one's value.
    ~ScopedEnvironment()
    {
        for (const auto& [name, value] : saved_)
            Set(name.c_str(), value);
    }
    // A copy would restore the same variables a second time, at a moment of its own.
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    static void Set(const char* name, const std::optional<std::string>& value)
    {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Owned copies, because the text getenv points to may change with the next setenv.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// One run of the manager's use of a file: made, used and destroyed, as at start and exit.
struct FileUser {
    const char* name;
    const char* fileName;
    // Gets the full path. The object lives inside the call, so what its destructor writes is on
    // disk when run returns.
    std::function<void(const fs::path&)> run;
    std::function<bool(const std::string&)> wellFormed; // what the run leaves at the name
};

// The tests below go through this table, so another class that keeps a file in the folder is
// covered by adding a row.
const FileUser USERS[] = {
    {"seed file", "random.seed",
     [](const fs::path& path) {
         RandomGenerator generator(path, {false, false});
     },
     [](const std::string& content) { return content.size() == RandomGenerator::SEED_FILE_SIZE; }},
    {"favourites", "Favorites.xml", [](const fs::path& path) { FavoritesManager store(path); },
     [](const std::string& content) { return content == EMPTY_FAVORITES; }},
};

// Plants a link where the file belongs and expects the run to put a regular file in its place,
// leaving the link's target alone. The dangling case matters because creating a file through such
// a link would make the target.
TEST(AppDataFile, ALinkAtTheNameIsNeverFollowed)
{
    for (const FileUser& user : USERS) {
        for (const bool dangling : {false, true}) {
            SCOPED_TRACE(std::string(user.name) + (dangling ? ", dangling link" : ", link to a file"));
            TempFolder folder;
            fs::create_directory(folder / "Quillon");
            const fs::path victim = folder / "victim";
            if (!dangling)
                WriteFile(victim, "another file's content");
            const fs::path path = folder / "Quillon" / user.fileName;
            fs::create_symlink(victim, path);

            user.run(path);

            // symlink_status looks at the name itself, so even a link made there would be noticed.
            if (dangling)
                EXPECT_FALSE(fs::exists(fs::symlink_status(victim))) << "a file was made where the link pointed";
            else
                EXPECT_EQ(ReadFile(victim), "another file's content");
            // Were the planted link still there, this would see a link and stop before the content
            // is read through it.
            ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(path)));
            EXPECT_TRUE(user.wellFormed(ReadFile(path)));
            // The mode must be exactly 0600: the owner may read and write, nobody else may do
            // anything.
            EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        }
    }
}

// Here the folder itself is the link. GetAppDataFolder must refuse it, and a run given a path
// through it must not touch the folder behind it.
TEST(AppDataFile, ALinkInThePlaceOfTheFolderIsNeverFollowed)
{
    TempFolder home;
    fs::create_directories(home / "config");
    fs::create_directory(home / "elsewhere");
    // With the seed file present and the favourites absent, the checks at the end cover both
    // overwriting and creating.
    WriteFile(home / "elsewhere/random.seed", "not ours");
    fs::create_directory_symlink(home / "elsewhere", home / "config/Quillon");
    const ScopedEnvironment environment{{"XDG_CONFIG_HOME", (home / "config").string()}};
    try {
        GetAppDataFolder("random.seed");
        ADD_FAILURE() << "the folder was taken through a link";
    } catch (const winapi_exception& error) {
        // ELOOP is the system's error for a link met where none may be followed.
        EXPECT_EQ(error.code(), static_cast<std::uint32_t>(ELOOP));
    }
    // Nor by a path that names a file behind it.
    for (const FileUser& user : USERS)
        user.run(home / "config/Quillon" / user.fileName);
    EXPECT_EQ(ReadFile(home / "elsewhere/random.seed"), "not ours");
    EXPECT_FALSE(fs::exists(home / "elsewhere/Favorites.xml"));
    // The count also catches files left under other names, such as temporary ones.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "elsewhere"), {}), 1);
}

// Root through sudo with a user's home: what it makes there is that user's. Elsewhere (root's own
// home) it stays root's.
TEST(AppDataFile, RootForASudoUserLeavesTheUsersFilesToThem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving files to another user needs root";
    // The two ids differ, so a mix-up of owner and group would show.
    constexpr uid_t USER = 54321;
    constexpr gid_t GROUP = 54322;
    struct Case {
        const char* name;
        bool usersHome;
        uid_t owner;
        gid_t group;
    };
    // SUDO_UID and SUDO_GID are set in both cases; only the owner of the home folder differs, and
    // that has to decide who gets the files.
    for (const Case& c : {Case{"the user's home", true, USER, GROUP}, Case{"root's home", false, 0, 0}}) {
        SCOPED_TRACE(c.name);
        TempFolder home;
        if (c.usersHome) {
            // The home's group is USER as well, not GROUP, so the group expected below can only
            // come from SUDO_GID.
            ASSERT_EQ(::chown(home.Path().c_str(), USER, USER), 0);
        }
        // Without XDG_CONFIG_HOME the folder is found through HOME, as .config/Quillon.
        const ScopedEnvironment environment{{"HOME", home.Path().string()},
                                            {"XDG_CONFIG_HOME", std::nullopt},
                                            {"SUDO_UID", std::to_string(USER)},
                                            {"SUDO_GID", std::to_string(GROUP)}};
        for (const FileUser& user : USERS)
            user.run(GetAppDataFolder(user.fileName));

        // The folders are checked along with the files, since a .config left to root would shut
        // the user out of making anything in it.
        for (const fs::path& made : {home / ".config", home / ".config/Quillon", home / ".config/Quillon/random.seed",
                                     home / ".config/Quillon/Favorites.xml"}) {
            SCOPED_TRACE(made.string());
            struct stat info {};
            // lstat reports the entry itself, not what a link there would lead to.
            ASSERT_EQ(::lstat(made.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, c.owner);
            EXPECT_EQ(info.st_gid, c.group);
        }
        // The two entries are the seed file and the favourites.
        EXPECT_EQ(std::distance(fs::directory_iterator(home / ".config/Quillon"), {}), 2) << "no leftovers";
    }
}

} // namespace
