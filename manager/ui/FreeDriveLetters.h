// The drive letters a mount can take, and what the mount windows say when there is none.
#pragma once
#include <vector>

// Every letter from A to Z that is not in use at this moment, A and B included, in alphabetical order.
std::vector<char16_t> FreeDriveLetters();

// Shown when the user asks for a mount while no letter is free; nothing is mounted then.
inline constexpr char NO_FREE_DRIVE_LETTER[] =
    "No drive letter is free, so the image was not mounted. Dismount an image or free a drive letter, then try again.";
