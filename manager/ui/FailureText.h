// The window's text for a failure: the managers' sentence for its cause where they have one (the
// driver stopped, the drive letter taken, the image already mounted and where, the disk in use and
// by whom), then the system's text on one line.
#pragma once
#include <exception>
#include <optional>
#include <string>

// The error's own text on one line (no line break before " (N)").
std::string ErrorText(const std::exception& error);
// A failure of opening, checking or mounting the image (on the letter, when one was asked for).
std::string ImageFailureText(const std::exception& error, const std::string& imagePath,
                             std::optional<char> letter = std::nullopt);
// A dismount of the disk on the letter refused because the disk is in use: "L: is in use by ...",
// naming the programs where the system shows them.
std::string DiskInUseText(char letter);
