// The favourites store: images the user mounts often, with their drive letter and mount options,
// read from "Favorites.xml" when the store is made and written back on every change and when it
// goes, so that a run that ends abruptly (a signal, a lost display) loses nothing.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "manager/core/Document.h"

struct FavoriteImage {
    std::string imagePath; // UTF-8
    char16_t driveLetter = u'\0';
    bool readOnly = false;          // MOUNT_READ_ONLY
    bool removable = false;         // MOUNT_REMOVABLE
    bool useMountManager = false;   // MOUNT_USE_MOUNT_MANAGER
    bool preserveTimestamp = false; // MOUNT_PRESERVE_TIMESTAMP

    bool operator==(const FavoriteImage&) const = default;
};

class FavoritesManager : public Document {
public:
    // Loads GetAppDataFolder("Favorites.xml").
    FavoritesManager();
    // Loads the given file; the store is saved back to it.
    explicit FavoritesManager(std::filesystem::path file);
    // Saves the favourites: a new file is written beside the old one and then renamed over it,
    // so that a save that fails half-way leaves the previous file as it was. Failures are ignored.
    ~FavoritesManager() override;

    // The pages read and change the sequence directly and then emit Changed; the store's own
    // slot, first in line, saves the file as above before any window hears of the change.
    std::vector<FavoriteImage> Favorites;

    // Empty after a normal load. When the file could not be read (not well-formed, a favourite
    // lacking a field, text that is not UTF-8, a symbolic link, a read error), the store starts
    // empty, the file is kept under a new name, and this text tells the user so; the application
    // shows it at start.
    const std::string& LoadError() const noexcept { return loadError_; }
    // Where the unreadable file was kept; empty when nothing was set aside.
    const std::filesystem::path& SetAsidePath() const noexcept { return setAside_; }
    const std::filesystem::path& FilePath() const noexcept { return file_; }
    // Leaves the file as it is when the store goes: for a reader that changes nothing (a listing).
    void KeepFileUnchanged() noexcept { saveAllowed_ = false; }

    // The exact bytes the store writes for a sequence of favourites.
    static std::string Serialize(const std::vector<FavoriteImage>& favorites);

private:
    void Load();
    bool Save() const;
    void SetAside(const std::string& reason);

    std::filesystem::path file_;
    std::filesystem::path setAside_;
    std::string loadError_;
    bool saveAllowed_ = true;
    boost::signals2::scoped_connection saveOnChange_;
};

// The process-wide store, made once on first use and destroyed at process exit.
FavoritesManager& GetFavoritesManager();
