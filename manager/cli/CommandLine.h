// The command line of tollgate-cli: one command, its operands and options, checked and turned
// into typed values. Anything malformed is a UsageError (exit status 2 with the usage text).
// Passwords never appear here: they are read by PasswordPrompt.
#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class CommandKind {
    Help,
    Create,
    Mount,
    List,
    Dismount,
    Passwd,
    Check,
    BackupHeader,
    RestoreHeader,
    Favorites,
    GeneratePassword,
    Strength,
};

enum class FavoritesAction { List, Remove };

struct Command {
    CommandKind kind = CommandKind::Help;

    std::filesystem::path image;  // create, mount, passwd, check, backup-header, restore-header
    std::filesystem::path backup; // backup-header, restore-header
    std::vector<std::filesystem::path> keyFiles;    // in the order given
    std::vector<std::filesystem::path> newKeyFiles; // passwd
    bool passwordStdin = false;

    // create
    std::uint64_t size = 0;
    std::int32_t cipher = 1; // CipherId: 1 AES-256, 2 Twofish-256
    bool quick = false;

    // mount (defaults of the mount wizard); dismount
    char letter = 'A';
    bool readOnly = false;
    bool removable = false;
    bool useMountManager = true;
    bool preserveTimestamp = true;
    bool addFavorite = false;
    bool force = false;
    bool all = false;

    // list
    bool json = false;

    // mount, list, dismount: how long to wait for a driver that another manager holds
    std::uint32_t waitSeconds = 10;

    // backup-header: 1 = V3, 2 = V4; empty: the password finds it
    std::optional<std::uint8_t> headerFormat;

    // favorites
    FavoritesAction favoritesAction = FavoritesAction::List;
    std::size_t favoriteIndex = 0;

    // generate-password (defaults of the password generator dialog)
    std::int32_t length = 20;
    std::uint32_t generatorOptions = 0;
    std::string custom; // UTF-8, as typed
};

// Longest wait for a driver that another manager holds: a day.
inline constexpr std::uint32_t MAX_WAIT_SECONDS = 86400;

// Largest password length generate-password accepts: the password lives in the locked heap.
inline constexpr std::int32_t MAX_GENERATED_LENGTH = 1024;

// Parses argv[1..argc). Throws UsageError.
Command ParseCommandLine(int argc, const char* const* argv);

// "100", "16M", "2G": a number of bytes with an optional unit K, M or G (powers of 1024).
// Throws UsageError on anything else or on overflow.
std::uint64_t ParseSize(const std::string& text);

// "X", "x", "X:" -> 'X'. Throws UsageError.
char ParseDriveLetter(const std::string& text);

// The usage text, ending with a line break.
const char* UsageText();
