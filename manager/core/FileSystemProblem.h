// Why the file system found on a mounted disk's drive letter was not mounted, as the driver
// recorded it ("the ext4 file system needs its journal replayed: ..."), for the managers to tell
// the user right after the mount.
#pragma once
#include <string>

// The driver's sentence for the letter ('A' to 'Z'), empty when it recorded none.
std::string FileSystemProblem(char letter);
