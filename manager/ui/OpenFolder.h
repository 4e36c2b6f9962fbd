// Opens a disk's folder in the desktop's file manager: the opener program (xdg-open, or the
// program named by QUILLON_OPEN_FOLDER_PROGRAM when that is set) runs as this process's user with
// the folder as its one argument; no shell is involved. The opener is not waited for: a thread of
// its own collects it when it ends.
#pragma once
#include <filesystem>
#include <string>

// The opener program: QUILLON_OPEN_FOLDER_PROGRAM when set and not empty, else "xdg-open".
std::string FolderOpener();

// Empty when the opener was started; otherwise the sentence for the user, with the system's text
// ("The folder /media/quillon/S could not be opened: xdg-open could not be started: No such file
// or directory").
std::string OpenFolder(const std::filesystem::path& folder);
