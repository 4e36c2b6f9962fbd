#include "manager/cli/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <string_view>

#include "manager/core/PasswordGenerator.h"

namespace {

constexpr char Usage[] =
    "Usage:\n"
    "  tollgate-cli create IMAGE --size SIZE [--cipher aes|twofish] [--quick [--force]] [--keyfile F]...\n"
    "               [--password-stdin]\n"
    "  tollgate-cli mount IMAGE LETTER [--read-only] [--removable] [--no-mount-manager]\n"
    "               [--no-preserve-timestamp] [--add-favorite] [--keyfile F]... [--password-stdin]\n"
    "               [--wait SECONDS]\n"
    "  tollgate-cli list [--json] [--wait SECONDS]\n"
    "  tollgate-cli dismount LETTER [--force] [--wait SECONDS]\n"
    "  tollgate-cli dismount --all [--force] [--wait SECONDS]\n"
    "  tollgate-cli passwd IMAGE [--keyfile F]... [--new-keyfile F]... [--password-stdin]\n"
    "  tollgate-cli check IMAGE [--keyfile F]... [--password-stdin]\n"
    "  tollgate-cli backup-header IMAGE BACKUP [--version v3|v4] [--keyfile F]... [--password-stdin]\n"
    "  tollgate-cli restore-header IMAGE BACKUP\n"
    "  tollgate-cli favorites [list | remove INDEX]\n"
    "  tollgate-cli generate-password [--length N] [--upper] [--lower] [--digits] [--special] [--easy]\n"
    "               [--custom SET]\n"
    "  tollgate-cli strength [--password-stdin]\n"
    "\n"
    "Passwords are read from the terminal without echo, or with --password-stdin as one line of\n"
    "standard input (passwd: the old password's line, then the new one's). They are never taken\n"
    "from the command line or the environment. SIZE is a number of bytes with an optional unit\n"
    "K, M or G (powers of 1024). Key files count in the order given. The driver serves one manager\n"
    "at a time: mount, list and dismount wait up to --wait seconds (10 by default) for it.\n"
    "create --quick on a file system with less free space than the image asks first; with\n"
    "--password-stdin it refuses unless --force.\n"
    "Exit status: 0 success, 1 failure, 2 bad usage.\n";

struct OptionSpec {
    std::string_view name;
    bool takesValue;
};

struct CommandSpec {
    std::string_view name;
    CommandKind kind;
    std::size_t minOperands;
    std::size_t maxOperands;
    std::vector<OptionSpec> options;
};

const std::vector<CommandSpec>& Commands()
{
    static const OptionSpec keyfile{"keyfile", true};
    static const OptionSpec passwordStdin{"password-stdin", false};
    static const OptionSpec wait{"wait", true};
    static const std::vector<CommandSpec> commands = {
        {"create", CommandKind::Create, 1, 1,
         {{"size", true}, {"cipher", true}, {"quick", false}, {"force", false}, keyfile, passwordStdin}},
        {"mount", CommandKind::Mount, 2, 2,
         {{"read-only", false},
          {"removable", false},
          {"no-mount-manager", false},
          {"no-preserve-timestamp", false},
          {"add-favorite", false},
          keyfile,
          passwordStdin,
          wait}},
        {"list", CommandKind::List, 0, 0, {{"json", false}, wait}},
        {"dismount", CommandKind::Dismount, 0, 1, {{"force", false}, {"all", false}, wait}},
        {"passwd", CommandKind::Passwd, 1, 1, {keyfile, {"new-keyfile", true}, passwordStdin}},
        {"check", CommandKind::Check, 1, 1, {keyfile, passwordStdin}},
        {"backup-header", CommandKind::BackupHeader, 2, 2, {{"version", true}, keyfile, passwordStdin}},
        {"restore-header", CommandKind::RestoreHeader, 2, 2, {}},
        {"favorites", CommandKind::Favorites, 0, 2, {}},
        {"generate-password", CommandKind::GeneratePassword, 0, 0,
         {{"length", true},
          {"upper", false},
          {"lower", false},
          {"digits", false},
          {"special", false},
          {"easy", false},
          {"custom", true}}},
        {"strength", CommandKind::Strength, 0, 0, {passwordStdin}},
    };
    return commands;
}

// Options as given: name -> values in order (one empty value per occurrence of a flag).
using OptionValues = std::map<std::string, std::vector<std::string>, std::less<>>;

bool Has(const OptionValues& options, std::string_view name) { return options.contains(name); }

// The value of an option that may be given once.
std::optional<std::string> Single(const OptionValues& options, std::string_view name)
{
    const auto found = options.find(name);
    if (found == options.end())
        return std::nullopt;
    if (found->second.size() > 1)
        throw UsageError("--" + std::string(name) + " may be given only once");
    return found->second.front();
}

std::vector<std::filesystem::path> Paths(const OptionValues& options, std::string_view name)
{
    std::vector<std::filesystem::path> paths;
    if (const auto found = options.find(name); found != options.end())
        for (const std::string& value : found->second) {
            if (value.empty())
                throw UsageError("--" + std::string(name) + " needs a file name");
            paths.emplace_back(value);
        }
    return paths;
}

std::filesystem::path FileOperand(const std::string& text, const char* what)
{
    if (text.empty())
        throw UsageError(std::string(what) + " can't be empty");
    return std::filesystem::path(text);
}

bool IsDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <class Number>
std::optional<Number> ParseNumber(std::string_view text)
{
    if (!IsDigits(text))
        return std::nullopt;
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

void FillCommand(Command& command, const std::vector<std::string>& operands, const OptionValues& options)
{
    const bool viaStdin = Has(options, "password-stdin");
    command.passwordStdin = viaStdin;
    command.keyFiles = Paths(options, "keyfile");
    if (const auto wait = Single(options, "wait")) {
        const auto seconds = ParseNumber<std::uint32_t>(*wait);
        if (!seconds || *seconds > MAX_WAIT_SECONDS)
            throw UsageError("--wait takes a number of seconds from 0 to " + std::to_string(MAX_WAIT_SECONDS));
        command.waitSeconds = *seconds;
    }

    switch (command.kind) {
    case CommandKind::Create: {
        command.image = FileOperand(operands[0], "Image path");
        const auto size = Single(options, "size");
        if (!size)
            throw UsageError("create needs --size");
        command.size = ParseSize(*size);
        if (command.size == 0)
            throw UsageError("Image size can't be zero");
        if (const auto cipher = Single(options, "cipher")) {
            if (*cipher == "aes")
                command.cipher = 1;
            else if (*cipher == "twofish")
                command.cipher = 2;
            else
                throw UsageError("--cipher takes aes or twofish");
        }
        command.quick = Has(options, "quick");
        command.force = Has(options, "force");
        if (command.force && !command.quick)
            throw UsageError("create takes --force only with --quick");
        break;
    }
    case CommandKind::Mount:
        command.image = FileOperand(operands[0], "Image path");
        command.letter = ParseDriveLetter(operands[1]);
        command.readOnly = Has(options, "read-only");
        command.removable = Has(options, "removable");
        command.useMountManager = !Has(options, "no-mount-manager");
        command.preserveTimestamp = !Has(options, "no-preserve-timestamp");
        command.addFavorite = Has(options, "add-favorite");
        break;
    case CommandKind::List:
        command.json = Has(options, "json");
        break;
    case CommandKind::Dismount:
        command.all = Has(options, "all");
        command.force = Has(options, "force");
        if (command.all && !operands.empty())
            throw UsageError("dismount takes either a drive letter or --all");
        if (!command.all && operands.empty())
            throw UsageError("dismount needs a drive letter or --all");
        if (!command.all)
            command.letter = ParseDriveLetter(operands[0]);
        break;
    case CommandKind::Passwd:
        command.image = FileOperand(operands[0], "Image path");
        command.newKeyFiles = Paths(options, "new-keyfile");
        break;
    case CommandKind::Check:
        command.image = FileOperand(operands[0], "Image path");
        break;
    case CommandKind::BackupHeader:
        command.image = FileOperand(operands[0], "Image path");
        command.backup = FileOperand(operands[1], "Backup path");
        if (const auto version = Single(options, "version")) {
            if (*version == "v3" || *version == "V3")
                command.headerFormat = 1;
            else if (*version == "v4" || *version == "V4")
                command.headerFormat = 2;
            else
                throw UsageError("--version takes v3 or v4");
        }
        break;
    case CommandKind::RestoreHeader:
        command.image = FileOperand(operands[0], "Image path");
        command.backup = FileOperand(operands[1], "Backup path");
        break;
    case CommandKind::Favorites:
        if (operands.empty() || (operands.size() == 1 && operands[0] == "list")) {
            command.favoritesAction = FavoritesAction::List;
        } else if (operands[0] == "remove" && operands.size() == 2) {
            const auto index = ParseNumber<std::size_t>(operands[1]);
            if (!index)
                throw UsageError("favorites remove takes the index that favorites list shows");
            command.favoritesAction = FavoritesAction::Remove;
            command.favoriteIndex = *index;
        } else {
            throw UsageError("favorites takes list, or remove INDEX");
        }
        break;
    case CommandKind::GeneratePassword: {
        if (const auto length = Single(options, "length")) {
            const auto value = ParseNumber<std::int32_t>(*length);
            if (!value || *value < 1 || *value > MAX_GENERATED_LENGTH)
                throw UsageError("--length takes a number from 1 to " + std::to_string(MAX_GENERATED_LENGTH));
            command.length = *value;
        }
        std::uint32_t classes = 0;
        if (Has(options, "upper"))
            classes |= PASSWORD_UPPER;
        if (Has(options, "lower"))
            classes |= PASSWORD_LOWER;
        if (Has(options, "digits"))
            classes |= PASSWORD_DIGITS;
        if (Has(options, "special"))
            classes |= PASSWORD_SPECIAL;
        if (const auto custom = Single(options, "custom")) {
            classes |= PASSWORD_CUSTOM;
            command.custom = *custom;
        }
        // Without a choice of classes, the dialog's: upper, lower and digits.
        if (classes == 0)
            classes = PASSWORD_UPPER | PASSWORD_LOWER | PASSWORD_DIGITS;
        if (Has(options, "easy"))
            classes |= PASSWORD_EASY_TO_READ;
        command.generatorOptions = classes;
        break;
    }
    case CommandKind::Strength:
    case CommandKind::Help:
        break;
    }
}

} // namespace

const char* UsageText() { return Usage; }

std::uint64_t ParseSize(const std::string& text)
{
    std::string_view digits = text;
    std::uint64_t unit = 1;
    if (!digits.empty()) {
        switch (digits.back()) {
        case 'K':
        case 'k':
            unit = 1ull << 10;
            break;
        case 'M':
        case 'm':
            unit = 1ull << 20;
            break;
        case 'G':
        case 'g':
            unit = 1ull << 30;
            break;
        default:
            break;
        }
        if (unit != 1)
            digits.remove_suffix(1);
    }
    const auto number = ParseNumber<std::uint64_t>(digits);
    if (!number)
        throw UsageError("SIZE is a number with an optional unit K, M or G: " + text);
    if (*number > std::numeric_limits<std::uint64_t>::max() / unit)
        throw UsageError("SIZE is too large: " + text);
    return *number * unit;
}

char ParseDriveLetter(const std::string& text)
{
    std::string_view letter = text;
    if (letter.size() == 2 && letter[1] == ':')
        letter.remove_suffix(1);
    if (letter.size() == 1) {
        const char c = letter[0];
        if (c >= 'A' && c <= 'Z')
            return c;
        if (c >= 'a' && c <= 'z')
            return static_cast<char>(c - 'a' + 'A');
    }
    throw UsageError("A drive letter is one of A to Z: " + text);
}

Command ParseCommandLine(int argc, const char* const* argv)
{
    Command command;
    if (argc < 2)
        throw UsageError("No command given");
    const std::string_view name = argv[1];
    if (name == "help" || name == "--help" || name == "-h") {
        command.kind = CommandKind::Help;
        return command;
    }
    const auto& commands = Commands();
    const auto entry = std::find_if(commands.begin(), commands.end(),
                                   [&](const CommandSpec& candidate) { return candidate.name == name; });
    if (entry == commands.end())
        throw UsageError("Unknown command: " + std::string(name));
    command.kind = entry->kind;

    std::vector<std::string> operands;
    OptionValues options;
    bool optionsEnded = false;
    for (int i = 2; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
            operands.emplace_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument == "--help" || argument == "-h") {
            command = Command{};
            command.kind = CommandKind::Help;
            return command;
        }
        if (!argument.starts_with("--"))
            throw UsageError("Unknown option: " + std::string(argument));
        std::string_view optionName = argument.substr(2);
        std::optional<std::string> value;
        if (const auto equals = optionName.find('='); equals != std::string_view::npos) {
            value = std::string(optionName.substr(equals + 1));
            optionName = optionName.substr(0, equals);
        }
        const auto option = std::find_if(entry->options.begin(), entry->options.end(),
                                         [&](const OptionSpec& candidate) { return candidate.name == optionName; });
        if (option == entry->options.end())
            throw UsageError(std::string(entry->name) + " has no option --" + std::string(optionName));
        if (option->takesValue) {
            if (!value) {
                if (i + 1 >= argc)
                    throw UsageError("--" + std::string(optionName) + " needs a value");
                value = argv[++i];
            }
        } else if (value) {
            throw UsageError("--" + std::string(optionName) + " takes no value");
        }
        options[std::string(optionName)].push_back(value.value_or(std::string()));
    }
    if (operands.size() < entry->minOperands || operands.size() > entry->maxOperands)
        throw UsageError(std::string(entry->name) + ": wrong number of arguments");
    FillCommand(command, operands, options);
    return command;
}
