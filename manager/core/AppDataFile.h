// Reading and writing the files of the application data folder ("random.seed", "Favorites.xml").
//
// The folder lies in the user's home, and the manager may run as root through sudo with that
// home, so nothing there is trusted to be what its name says:
// - no link is followed at the file's name or at the folder's own name (a link reads as ELOOP);
//   only a regular file is read;
// - a file is written as a new file of a fresh name beside it, then renamed over the name, which
//   replaces a link instead of writing through it and never leaves half a file;
// - when root works for a user through sudo (SUDO_UID names a user other than root) in a folder
//   that belongs to that user, what it creates there is given to that user (and SUDO_GID), so that
//   no root-owned file or folder is left in the user's home.
// The files' contents are the callers' affair. Failures are reported as false or -1 with errno.
#pragma once
#include <cstddef>
#include <filesystem>
#include <string>

// Opens a file of the folder for reading. With createMissing, a missing file is created empty
// (mode 0600, given to the sudo user as above). -1 with errno: ELOOP for a link at the name or at
// the folder's name, EINVAL for anything but a regular file.
int OpenAppDataFileForReading(const std::filesystem::path& path, bool createMissing);

// Replaces the file at path with length bytes (mode 0600, given to the sudo user as above); the
// bytes reach the disk before the rename. On failure the previous file is left as it was and
// nothing else remains.
bool ReplaceAppDataFile(const std::filesystem::path& path, const void* data, std::size_t length);

// Renames a file of the folder to newName in the same folder; EEXIST when that name is taken. A
// link at the name is renamed itself.
bool RenameAppDataFile(const std::filesystem::path& path, const std::string& newName);

// Gives a file or folder just created in the folder `folderFd` to the sudo user when the rule
// above applies; true when nothing was needed or it was done.
bool GiveToInvokingUser(int fd, int folderFd);
