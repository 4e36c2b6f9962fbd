// The manager's application data folder: "Quillon" inside the user's roaming application data
// folder ($XDG_CONFIG_HOME, default ~/.config). It holds "Favorites.xml" and "random.seed".
#pragma once
#include <filesystem>
#include <string_view>

// The folder joined with a file name. The folder is created (one level) when nothing exists at
// its path; any other failure to learn the state of the path raises winapi_exception, and so does
// a symbolic link in the folder's place (ELOOP): the folder is never reached through one. Folders
// made for a user by root through sudo belong to that user (see AppDataFile.h).
std::filesystem::path GetAppDataFolder(std::string_view name);
