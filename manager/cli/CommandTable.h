// The commands of tollgate-cli and their options, as data. One table drives the parser, the usage
// and help texts, the manual page and the shell completion, so that they cannot disagree.
#pragma once
#include <cstddef>
#include <string_view>
#include <vector>

enum class CommandKind {
    Help,
    Version,
    Create,
    Mount,
    List,
    Dismount,
    Passwd,
    Check,
    BackupHeader,
    RestoreHeader,
    FavoritesList,
    FavoritesAdd,
    FavoritesRemove,
    FavoritesMount,
    GeneratePassword,
    Strength,
};

// What a value or an operand is, for the completion: a file, a drive letter, or one word of a list.
enum class ValueKind { None, File, Letter, Number, Words };

struct OptionEntry {
    constexpr OptionEntry(std::string_view name_, char shortName_, std::string_view valueName_, std::string_view help_,
                          ValueKind valueKind_ = ValueKind::None, std::string_view words_ = {}, bool required_ = false)
        : name(name_), shortName(shortName_), valueName(valueName_), help(help_), valueKind(valueKind_), words(words_),
          required(required_)
    {
    }

    std::string_view name;      // the long name, without "--"
    char shortName = 0;         // 0: no short form
    std::string_view valueName; // empty: a flag
    std::string_view help;      // one line
    ValueKind valueKind = ValueKind::None;
    std::string_view words; // ValueKind::Words: the values, separated by spaces
    bool required = false;  // shown in the synopsis; the command checks it
};

struct OperandEntry {
    std::string_view name; // as the synopsis shows it: "IMAGE", "LETTER"
    ValueKind kind = ValueKind::None;
};

struct CommandEntry {
    std::string_view name; // "mount"; a sub-command is "favorites mount"
    CommandKind kind;
    std::vector<OperandEntry> operands;
    std::size_t minOperands;  // the rest are optional
    std::string_view summary; // one line
    std::string_view details; // paragraphs separated by "\n\n", lines of text otherwise
    std::vector<OptionEntry> options;
};

// Every command, in the order help lists them.
const std::vector<CommandEntry>& CommandTable();

// The command of that name ("favorites mount" for a sub-command); null when there is none.
const CommandEntry* FindCommand(std::string_view name);

// Options every command takes besides its own.
const OptionEntry& HelpOption();
// Options of the program itself, given instead of a command.
const std::vector<OptionEntry>& ProgramOptions();

// "favorites": a word that groups sub-commands; its first sub-command when it stands alone.
bool IsCommandGroup(std::string_view word);

// What the program is, in one line, and the notes that hold for every command (paragraphs
// separated by "\n\n").
std::string_view ProgramSummary();
std::string_view ProgramNotes();

struct ExitStatusSpec {
    int code;
    std::string_view meaning;
};
// The exit statuses, for help and the manual page.
const std::vector<ExitStatusSpec>& ExitStatusTable();

inline constexpr std::string_view PROGRAM_NAME = "tollgate-cli";
