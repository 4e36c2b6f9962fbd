// favorites list, add, remove and mount. A listing and a mount read the favourites file without
// writing it back; add and remove change it, as the favourites page and the mount wizard do.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "manager/cli/Commands.h"
#include "manager/cli/ExitStatus.h"
#include "manager/core/VolumeLocation.h"
#include "manager/core/FavoritesManager.h"
#include "manager/core/WideText.h"

namespace {

// Joins the names of the options that are on with commas, in a fixed order: read-only and
// mount-manager give "read-only,mount-manager". With none on it returns "-", so the column in the
// listing is never empty.
std::string FavoriteOptions(const FavoriteImage& favorite)
{
    std::string options;
    const auto add = [&](bool on, const char* name) {
        if (!on)
            return;
        if (!options.empty())
            options += ',';
        options += name;
    };
    add(favorite.readOnly, "read-only");
    add(favorite.removable, "removable");
    add(favorite.useMountManager, "mount-manager");
    add(favorite.preserveTimestamp, "preserve-timestamp");
    return options.empty() ? "-" : options;
}

// Goes to stderr so that the tab-separated listing on stdout stays parseable. The command then
// carries on with whatever the store holds.
void ReportLoadError(const FavoritesManager& store)
{
    if (!store.LoadError().empty())
        std::fprintf(stderr, "%s\n", store.LoadError().c_str());
}

// A favourite's letter as a drive letter; 0 when the file holds none.
char DriveLetterOf(char16_t letter)
{
    // Lower case is folded first: 'c' - 'a' + 'A' is 'C'.
    if (letter >= u'a' && letter <= u'z')
        letter = static_cast<char16_t>(letter - u'a' + u'A');
    return letter >= u'A' && letter <= u'Z' ? static_cast<char>(letter) : 0;
}

int List()
{
    FavoritesManager store;
    store.KeepFileUnchanged();
    ReportLoadError(store);
    for (std::size_t i = 0; i < store.Favorites.size(); ++i) {
        const FavoriteImage& favorite = store.Favorites[i];
        const std::string letter = Utf16ToUtf8(std::u16string(1, favorite.driveLetter));
        // The index counts from 0 and is the number that remove and mount accept. The letter is
        // printed as stored, without the check in DriveLetterOf.
        std::printf("%zu\t%s\t%s\t%s\n", i, letter.c_str(), FavoriteOptions(favorite).c_str(),
                    favorite.imagePath.c_str());
    }
    return 0;
}

int Add(const Command& command)
{
    // Made absolute so that the entry still names the same image when a later command runs from
    // another directory.
    const std::filesystem::path image = std::filesystem::absolute(command.image);
    FavoritesManager store;
    ReportLoadError(store);
    store.Favorites.push_back(FavoriteImage{image.string(), static_cast<char16_t>(command.letter), command.readOnly,
                                            command.removable, command.useMountManager, command.preserveTimestamp});
    store.Changed();
    // The new entry is the last one, so with two favourites before, it gets index 2.
    std::printf("Added favorite %zu: %c:\t%s\n", store.Favorites.size() - 1, command.letter, image.c_str());
    return 0;
}

int Remove(const Command& command)
{
    FavoritesManager store;
    ReportLoadError(store);
    // Requires favoriteIndex to be set; only its range is checked here.
    const std::size_t index = *command.favoriteIndex;
    if (index >= store.Favorites.size())
        throw CommandFailure(ExitStatus::NotFound, "No favorite with index " + std::to_string(index));
    // Copied before the erase, which destroys the entry. Later favourites move down by one, so
    // indexes from an earlier listing no longer hold for them.
    const std::string path = store.Favorites[index].imagePath;
    store.Favorites.erase(store.Favorites.begin() + static_cast<std::ptrdiff_t>(index));
    store.Changed();
    std::printf("Removed favorite %zu: %s\n", index, path.c_str());
    return 0;
}

// As the favourite-mount dialog: the favourite's letter when it is free, otherwise the first free
// letter; its options, read-only when asked for this mount. The favourite itself stays unchanged.
int Mount(const Command& command)
{
    // Holds a copy, because the store is gone by the time MountAs runs.
    std::optional<FavoriteImage> favorite;
    {
        FavoritesManager store;
        store.KeepFileUnchanged();
        ReportLoadError(store);
        if (command.favoriteIndex) {
            if (*command.favoriteIndex >= store.Favorites.size())
                throw CommandFailure(ExitStatus::NotFound,
                                     "No favorite with index " + std::to_string(*command.favoriteIndex));
            favorite = store.Favorites[*command.favoriteIndex];
        } else {
            // Both sides are compared as normalized text: from /home, "x/../a.img" becomes
            // "/home/a.img". Symbolic links are not resolved, so another route to the same image
            // does not match.
            const std::string wanted = std::filesystem::absolute(command.image).lexically_normal().string();
            for (const FavoriteImage& candidate : store.Favorites)
                if (std::filesystem::path(candidate.imagePath).lexically_normal().string() == wanted) {
                    // With several favourites for one image, the first in list order wins.
                    favorite = candidate;
                    break;
                }
            if (!favorite)
                throw CommandFailure(ExitStatus::NotFound, "No favorite for " + wanted);
        }
    }
    char letter = command.letterGiven ? command.letter : DriveLetterOf(favorite->driveLetter);
    // A letter given on the command line skips this search and is never replaced; MountAs checks
    // it.
    if (!command.letterGiven && (letter == 0 || DriveLetterInUse(letter))) {
        const char wanted = letter;
        letter = 0;
        // The search starts at A, not at the wanted letter: with C in use and A free, the disk
        // goes to A. It ends once a letter is found.
        for (char candidate = 'A'; candidate <= 'Z' && letter == 0; ++candidate)
            if (!DriveLetterInUse(candidate))
                letter = candidate;
        if (letter == 0)
            throw CommandFailure(ExitStatus::Busy, "No drive letter is free");
        // A favourite without a usable letter gets no notice, since nothing was replaced.
        if (wanted != 0)
            std::fprintf(stderr, "Drive letter %c: is in use; mounting on %c:\n", wanted, letter);
    }
    // The command can add read-only but cannot lift it from a favourite that has it; the other
    // three options come from the favourite alone.
    MountAs(command, favorite->imagePath, letter,
            MountOptions{favorite->readOnly || command.readOnly, favorite->removable, favorite->useMountManager,
                         favorite->preserveTimestamp});
    return 0;
}

} // namespace

int FavoritesCommand(const Command& command)
{
    switch (command.kind) {
    case CommandKind::FavoritesAdd:
        return Add(command);
    case CommandKind::FavoritesRemove:
        return Remove(command);
    case CommandKind::FavoritesMount:
        return Mount(command);
    // Any kind not named above ends in the listing, so a new favourites command needs its own
    // case.
    default:
        return List();
    }
}
