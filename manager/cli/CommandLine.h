// The command line of tollgate-cli: one command, its operands and options, checked and turned
// into typed values. Anything malformed is a UsageError (exit status 2 with the usage text).
// Passwords never appear here: they are read by PasswordPrompt.
#pragma once
#include "ControlProtocol.h"
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "manager/cli/CommandTable.h"
#include "manager/core/PasswordGenerator.h"

class UsageError : public std::runtime_error {
public:
    // command: the table's name of the command the error is about; empty when there is none yet.
    UsageError(const std::string& message, std::string_view command = {})
        : std::runtime_error(message), command_(command)
    {
    }
    const std::string& Command() const noexcept { return command_; }

private:
    std::string command_;
};

struct Command {
    CommandKind kind = CommandKind::Help;
    std::string helpTopic; // help: the command asked about ("mount", "favorites"); empty for all

    std::filesystem::path image;                    // create, mount, passwd, check, backup-header, restore-header
    std::filesystem::path backup;                   // backup-header, restore-header
    std::vector<std::filesystem::path> keyFiles;    // in the order given
    std::vector<std::filesystem::path> newKeyFiles; // passwd
    bool passwordStdin = false;

    // create
    std::uint64_t size = 0;
    std::int32_t cipher = 1; // CipherId: 1 AES-256, 2 Twofish-256
    bool quick = false;
    bool quiet = false;                            // no progress
    std::uint32_t fileSystem = QX_FILESYSTEM_EXT4; // QX_FILESYSTEM_*, or 0 for none

    // mount (defaults of the mount wizard), favorites add; dismount; favorites mount: --letter
    char letter = 'A';
    bool letterGiven = false;
    bool readOnly = false;
    bool removable = false;
    bool useMountManager = true;
    bool preserveTimestamp = true;
    bool addFavorite = false;
    std::optional<std::uint32_t> autoDismount; // mount: idle seconds, 0 never; empty: the driver's default
    bool force = false;
    bool all = false;

    // list
    bool json = false;

    // mount, list, dismount: how long to wait for a driver that another manager holds
    std::uint32_t waitSeconds = 10;

    // backup-header: 1 = V3, 2 = V4; empty: the password finds it
    std::optional<std::uint8_t> headerFormat;

    // favorites remove; favorites mount: an index, or else the image of `image`
    std::optional<std::size_t> favoriteIndex;

    // restore-header: confirmed on the command line
    bool yes = false;

    // generate-password (defaults of the password generator dialog)
    std::int32_t length = 20;
    std::uint32_t generatorOptions = 0;
    std::string custom; // UTF-8, as typed
};

// Longest wait for a driver that another manager holds: a day.
inline constexpr std::uint32_t MAX_WAIT_SECONDS = 86400;

// Largest password length generate-password accepts: the password lives in the locked heap.
inline constexpr std::int32_t MAX_GENERATED_LENGTH = MAX_GENERATED_PASSWORD_LENGTH;

// Parses argv[1..argc). Throws UsageError.
Command ParseCommandLine(int argc, const char* const* argv);

// The smallest data area create takes: the least a file system (FAT) can be made on.
inline constexpr std::uint64_t MIN_IMAGE_SIZE = 64 * 1024;

// "100000", "16M", "2GiB": a number of bytes with an optional unit K, M, G or T, or KiB, MiB, GiB,
// TiB (powers of 1024; any case). Throws UsageError on anything else or on overflow.
std::uint64_t ParseSize(const std::string& text);

// "X", "x", "X:" -> 'X'. Throws UsageError.
char ParseDriveLetter(const std::string& text);
