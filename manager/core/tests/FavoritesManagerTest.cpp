/*
 * Tests the favourites store on real files in a temporary folder, and the application data
 * folder's path and faults. The store loads its file when constructed, its Favorites list is
 * edited in place, and it saves when destroyed or when Changed is raised. Inner blocks therefore
 * end a store's life before the test reads the file. The expected text comes from FavoriteLines
 * and FileWith, independent of the store's own writer.
 */
#include "manager/core/FavoritesManager.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/resource.h>

#include "manager/core/AppDataFolder.h"
#include "platform/system/WinApiException.h"
#include "testing/FileText.h"
#include "testing/TempFolder.h"

using ManagerTest::ReadFile;
using ManagerTest::WriteFile;
using QuillonTest::TempFolder;

namespace {

// The same text as FileWith gives for an empty string.
const std::string EMPTY_FILE = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Favorites>\r\n</Favorites>\r\n";

// One favourite as the store writes it. Nothing is escaped here, so a path with "&" has to be
// passed as "&amp;". Letter and flags are plain text, which lets a test build faulty fields such
// as an empty letter.
std::string FavoriteLines(const std::string& path, const std::string& letter, const char* ro, const char* rem,
                          const char* mm, const char* pt)
{
    return "\t<Favorite>\r\n\t\t<ImagePath>" + path + "</ImagePath>\r\n\t\t<DriveLetter>" + letter +
           "</DriveLetter>\r\n\t\t<ReadOnly>" + ro + "</ReadOnly>\r\n\t\t<Removable>" + rem +
           "</Removable>\r\n\t\t<MountManager>" + mm + "</MountManager>\r\n\t\t<PreserveTimestamp>" + pt +
           "</PreserveTimestamp>\r\n\t</Favorite>\r\n";
}

// Wraps the joined results of FavoriteLines in the declaration and root element.
std::string FileWith(const std::string& favorites)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Favorites>\r\n" + favorites + "</Favorites>\r\n";
}

// Each test gets a fixture of its own, and so a fresh folder.
class FavoritesStore : public ::testing::Test {
protected:
    TempFolder folder;
    // Must stay below folder, which it is initialised from. It is only a path; no file exists
    // until a test or a store writes one.
    std::filesystem::path file = folder / "Favorites.xml";
};

// Neighbouring flags have opposite values, so two neighbours written in the wrong order would
// show.
TEST_F(FavoritesStore, WritesTheExactLines)
{
    {
        FavoritesManager store(file);
        store.Favorites.push_back({"/images/a.img", u'X', true, false, true, false});
        store.Favorites.push_back({"/b.img", u'Q', false, true, false, true});
    }
    EXPECT_EQ(ReadFile(file), FileWith(FavoriteLines("/images/a.img", "X", "true", "false", "true", "false") +
                                       FavoriteLines("/b.img", "Q", "false", "true", "false", "true")));
}

// Reaches the empty file in three ways: from no file at all, from a file without favourites, and
// by removing the last favourite.
TEST_F(FavoritesStore, EmptyStoresGiveTheThreeLineFile)
{
    {
        FavoritesManager store(file);
    } // no file: created at the end
    EXPECT_EQ(ReadFile(file), EMPTY_FILE);

    // Well-formed with the right root element, so this is no load error; the unknown element is
    // dropped when the store saves.
    WriteFile(file, "<?xml version=\"1.0\"?><Favorites><Other/></Favorites>");
    {
        FavoritesManager store(file);
        EXPECT_TRUE(store.Favorites.empty());
        EXPECT_TRUE(store.LoadError().empty());
    }
    EXPECT_EQ(ReadFile(file), EMPTY_FILE);

    WriteFile(file, FileWith(FavoriteLines("/a", "A", "false", "false", "false", "false")));
    {
        FavoritesManager store(file);
        // ASSERT rather than EXPECT, because erasing from an empty list is undefined.
        ASSERT_EQ(store.Favorites.size(), 1u);
        store.Favorites.erase(store.Favorites.begin());
    }
    EXPECT_EQ(ReadFile(file), EMPTY_FILE);
}

// What is written must be read back equal, in the same order. The first and third favourites are
// identical and both must survive, as must the spaces around the last path.
TEST_F(FavoritesStore, RoundTripsPathsThatNeedCareAndDuplicates)
{
    const std::vector<FavoriteImage> favorites = {
        {"/data/R&D <old> & new.img", u'R', false, false, false, false},
        {"/data/\xF0\x9F\x94\x92 \xE2\x82\xAC \xC3\xA9.img", u'\u00C9', true, true, true, true}, // U+1F512 needs a pair
        {"/data/R&D <old> & new.img", u'R', false, false, false, false},
        {"  leading and trailing spaces  ", u'Z', false, true, false, false},
    };
    {
        FavoritesManager store(file);
        store.Favorites = favorites;
    }
    const std::string written = ReadFile(file);
    // The file's text is checked as well as the result, since matching mistakes in writing and
    // reading would cancel out.
    EXPECT_NE(written.find("<ImagePath>/data/R&amp;D &lt;old&gt; &amp; new.img</ImagePath>"), std::string::npos);
    // The alternative would be each half of the surrogate pair encoded by itself in three bytes,
    // which is not valid UTF-8.
    EXPECT_NE(written.find("\xF0\x9F\x94\x92"), std::string::npos) << "written as a real four-byte sequence";
    FavoritesManager again(file);
    EXPECT_EQ(again.Favorites, favorites);
    EXPECT_TRUE(again.LoadError().empty());
}

TEST_F(FavoritesStore, ReadsWhatTheWriterDoesNotProduce)
{
    // Children in another order, booleans in any case, extra elements and attributes ignored.
    WriteFile(file, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Favorites version=\"9\">\n"
                    "<Favorite extra=\"1\"><PreserveTimestamp>TRUE</PreserveTimestamp><Note>x</Note>"
                    "<ImagePath>/x.img</ImagePath><DriveLetter>Kay</DriveLetter><ReadOnly>tRuE</ReadOnly>"
                    "<Removable>1</Removable><MountManager>yes</MountManager></Favorite>\n"
                    "<Something/>\n"
                    "<Favorite><ImagePath>/y.img</ImagePath><DriveLetter>L</DriveLetter><ReadOnly>true </ReadOnly>"
                    "<Removable>True</Removable><MountManager>false</MountManager>"
                    "<PreserveTimestamp>truex</PreserveTimestamp></Favorite>\n"
                    "</Favorites>\n");
    FavoritesManager store(file);
    ASSERT_TRUE(store.LoadError().empty()) << store.LoadError();
    // "Kay" counts by its first character, K. A flag is true only for the word "true" in upper or
    // lower case: "tRuE" and "TRUE" pass, while "1", "yes", "true " with a space and "truex" give
    // false.
    const std::vector<FavoriteImage> expected = {
        {"/x.img", u'K', true, false, false, true},
        {"/y.img", u'L', false, true, false, false},
    };
    EXPECT_EQ(store.Favorites, expected);
}

// A file that cannot be read must not be lost when the store saves over its name. The store starts
// empty, moves the file aside, and says so in LoadError.
TEST_F(FavoritesStore, UnreadableFilesAreSetAsideAndReported)
{
    struct Case {
        const char* name;
        std::string content;
    };
    // Each content fails for a different reason. The byte FF cannot occur in UTF-8, and a file of
    // no bytes is a fault although a missing file is not.
    const Case cases[] = {
        {"not well-formed", "<Favorites><Favorite><ImagePath>/a</ImagePath>"},
        {"missing field", FileWith("\t<Favorite>\r\n\t\t<ImagePath>/a</ImagePath>\r\n\t</Favorite>\r\n")},
        {"empty field", FileWith(FavoriteLines("/a", "", "true", "true", "true", "true"))},
        {"not UTF-8", FileWith(FavoriteLines("/a\xFF", "A", "true", "true", "true", "true"))},
        {"not a favourites file", "<?xml version=\"1.0\"?>\n<Bookmarks><Favorite/></Bookmarks>\n"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder here;
        const auto path = here / "Favorites.xml";
        WriteFile(path, c.content);
        // The first name for a file set aside is taken, so the store has to move on to "-2"
        // instead of replacing the earlier one.
        WriteFile(here / "Favorites.xml.unreadable", "an earlier one");
        {
            FavoritesManager store(path);
            EXPECT_TRUE(store.Favorites.empty());
            EXPECT_FALSE(store.LoadError().empty());
            EXPECT_EQ(store.SetAsidePath(), here / "Favorites.xml.unreadable-2");
            // The message has to name the new place, or the user could not find the file.
            EXPECT_NE(store.LoadError().find(store.SetAsidePath().string()), std::string::npos);
        }
        // By now the store is destroyed: the old content lies unchanged under the new name, and
        // the destructor has written an empty file at the usual one.
        EXPECT_EQ(ReadFile(here / "Favorites.xml.unreadable-2"), c.content);
        EXPECT_EQ(ReadFile(here / "Favorites.xml.unreadable"), "an earlier one");
        EXPECT_EQ(ReadFile(path), EMPTY_FILE);
    }
}

// A save that fails half-way must leave the old file whole, which rules out writing into it
// directly. The failure is forced by a limit on file size.
TEST_F(FavoritesStore, FailedSaveLeavesThePreviousFile)
{
    const std::string previous = FileWith(FavoriteLines("/keep.img", "K", "true", "false", "false", "false"));
    WriteFile(file, previous);
    {
        FavoritesManager store(file);
        ASSERT_EQ(store.Favorites.size(), 1u);
        store.Favorites.push_back({"/new.img", u'N', false, false, false, false});
        // Files may grow to 16 bytes only: the new file's write fails part-way.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Only the soft limit is lowered, so the process can raise it again without privileges.
        // With SIGXFSZ ignored, a write beyond it fails with an error instead of ending the
        // process.
        small.rlim_cur = 16;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        {
            // A second store on the same file, whose block ends while the limit holds, so that its
            // destructor's save is the one that fails.
            FavoritesManager failing(file);
            failing.Favorites = store.Favorites;
        }
        // Has to come before the outer store is destroyed, as its own save must succeed.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
        EXPECT_EQ(ReadFile(file), previous);
        // The single entry is the old file; the partly written one must have been removed.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1) << "no leftovers";
    }
    // The outer store saved with the limit lifted, so both the kept and the new favourite are
    // there.
    EXPECT_EQ(FavoritesManager(file).Favorites.size(), 2u);
}

// Raising Changed has to save first and run the other slots afterwards, so that a window reading
// the file finds the new state.
TEST_F(FavoritesStore, EveryChangeIsOnDiskBeforeTheWindowsHearOfIt)
{
    const FavoriteImage a{"/a.img", u'A', false, false, false, false};
    const FavoriteImage b{"/b&c.img", u'B', true, false, false, true};
    struct Case {
        const char* name;
        std::function<void(std::vector<FavoriteImage>&)> change;
        std::string expected;
    };
    const Case cases[] = {
        {"add", [&](auto& list) { list.push_back(b); },
         FileWith(FavoriteLines("/a.img", "A", "false", "false", "false", "false") +
                  FavoriteLines("/b&amp;c.img", "B", "true", "false", "false", "true"))},
        {"remove", [](auto& list) { list.erase(list.begin()); }, EMPTY_FILE},
        {"change",
         [](auto& list) {
             list[0].driveLetter = u'Z';
             list[0].readOnly = true;
         },
         FileWith(FavoriteLines("/a.img", "Z", "true", "false", "false", "false"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(file, FileWith(FavoriteLines("/a.img", "A", "false", "false", "false", "false")));
        FavoritesManager store(file);
        std::string seenByWindow;
        // Connected after the store's constructor has run, and slots run in the order of
        // connection. Reading the file inside the slot records what was on disk at that moment.
        store.Changed.connect([&] { seenByWindow = ReadFile(file); });
        c.change(store.Favorites);
        // Favorites is a plain vector, so whoever edits it has to raise Changed.
        store.Changed();
        // Checked here because the destructor saves too, and would hide a missing save on Changed.
        EXPECT_EQ(ReadFile(file), c.expected) << "written while the store lives";
        EXPECT_EQ(seenByWindow, c.expected) << "written before the other slots run";
    }

    // A reader that keeps the file as it is (a listing) writes nothing, changed or not.
    const std::string kept = FileWith(FavoriteLines("/a.img", "A", "false", "false", "false", "false"));
    WriteFile(file, kept);
    {
        FavoritesManager reader(file);
        reader.KeepFileUnchanged();
        // The list now differs from the file, so a save at either point would show: the check
        // inside the block covers Changed, the one after it the destructor.
        reader.Favorites.clear();
        reader.Changed();
        EXPECT_EQ(ReadFile(file), kept);
    }
    EXPECT_EQ(ReadFile(file), kept);
}

// The order of connection is what lets a save connected first come before the windows' slots.
TEST_F(FavoritesStore, ChangedReachesSlotsInOrder)
{
    FavoritesManager store(file);
    std::string calls;
    store.Changed.connect([&] { calls += '1'; });
    store.Changed.connect([&] { calls += '2'; });
    store.Changed();
    EXPECT_EQ(calls, "12");
}

TEST(AppDataFolder, CreatesOneLevelAndRaisesOnOtherFaults)
{
    TempFolder home;
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied because setenv may change the text behind old. After this, old only tells whether the
    // variable was set, which keeps an unset one apart from an empty one.
    const std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    // The config folder does not exist beforehand, so the call has to make it as well as Quillon
    // below it.
    EXPECT_EQ(GetAppDataFolder("random.seed"), home / "config/Quillon/random.seed");
    EXPECT_TRUE(std::filesystem::is_directory(home / "config/Quillon"));
    // The folder exists by now, which must not be a fault.
    EXPECT_EQ(GetAppDataFolder("Favorites.xml"), home / "config/Quillon/Favorites.xml");

    // A regular file in the place of the configuration folder: nothing can be created below it,
    // and the exception has to carry the system's ENOTDIR.
    WriteFile(home / "file", "x");
    ::setenv("XDG_CONFIG_HOME", (home / "file").c_str(), 1);
    try {
        GetAppDataFolder("x");
        ADD_FAILURE() << "a folder below a regular file";
    } catch (const winapi_exception& e) {
        EXPECT_EQ(e.code(), static_cast<std::uint32_t>(ENOTDIR));
    }
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

} // namespace
