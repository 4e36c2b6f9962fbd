// The commands of tollgate-cli. Each one gathers its inputs (passwords through PasswordPrompt),
// calls the manager core's operation for it and prints the outcome. Failures leave as exceptions
// carrying the system's own texts, with a plain sentence before them where the cause is one a
// user can act on (CommandFailure); main turns them into the exit statuses of ExitStatus.h.
#pragma once
#include <filesystem>

#include "manager/cli/CommandLine.h"

// Runs the command; returns the exit status (0 on success).
int RunCommand(const Command& command);

// The four mount options of the mount wizard and of favourites.
struct MountOptions {
    bool readOnly = false;
    bool removable = false;
    bool useMountManager = true;
    bool preserveTimestamp = true;
};

// Mounts the image on the letter with the command's key files, password source and wait, after
// checking the letter, the image and the key files; prints where the disk shows up. With
// command.addFavorite the image is remembered as a favourite.
void MountAs(const Command& command, const std::filesystem::path& image, char letter, const MountOptions& options);

// favorites list, add, remove and mount (FavoriteCommands.cpp).
int FavoritesCommand(const Command& command);
