// Why the file system found on a mounted disk's drive letter was not mounted, as the driver
// recorded it ("the ext4 file system needs its journal replayed: ..."), for the managers to tell
// the user right after the mount.
#pragma once
#include <string>

// The driver's sentence for the letter ('A' to 'Z'), empty when it recorded none.
std::string FileSystemProblem(char letter);

// What both managers say after such a mount: "The file system of L: was not mounted: " and the
// driver's sentence; empty when there is nothing to say.
std::string FileSystemNotMountedMessage(char letter);
