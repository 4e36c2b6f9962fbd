/*
 * Turns argv into one typed Command or throws a UsageError. ParseCommandLine settles which command
 * is meant, ParseArguments sorts the remaining words into operands and named option values by that
 * command's table entry, and FillCommand converts these texts and applies the rules between
 * options. The order matters: FillCommand indexes the operands without a check of its own in most
 * cases, relying on the count made just before it. A request for help ends the parse early, so it
 * works without the operands a command needs.
 */
#include "manager/cli/CommandLine.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <string_view>

#include "base/DurationText.h"
#include "manager/cli/CommandTable.h"
#include "manager/core/PasswordGenerator.h"

namespace {

// Options as given: name -> values in order (one empty value per occurrence of a flag).
using OptionValues = std::map<std::string, std::vector<std::string>, std::less<>>;

// Presence is all that counts for a flag, so repeating one changes nothing.
bool Has(const OptionValues& options, std::string_view name) { return options.contains(name); }

// The value of an option that may be given once.
std::optional<std::string> Single(const OptionValues& options, std::string_view name)
{
    // ParseArguments adds a value whenever it creates a name, so a name that is found has at least
    // one value and front() is valid.
    const auto found = options.find(name);
    if (found == options.end())
        return std::nullopt;
    if (found->second.size() > 1)
        throw UsageError("--" + std::string(name) + " may be given only once");
    return found->second.front();
}

std::vector<std::filesystem::path> Paths(const OptionValues& options, std::string_view name)
{
    // Repeats are allowed and keep their order. An option that was not given yields an empty list,
    // while an empty value, as in "--keyfile=", is refused.
    std::vector<std::filesystem::path> paths;
    if (const auto found = options.find(name); found != options.end())
        for (const std::string& value : found->second) {
            if (value.empty())
                throw UsageError("--" + std::string(name) + " needs a file name");
            paths.emplace_back(value);
        }
    return paths;
}

// An empty argument doesn't begin with a dash, so ParseArguments passes it on as an operand and it
// is refused here. The text in what opens the message.
std::filesystem::path FileOperand(const std::string& text, const char* what)
{
    if (text.empty())
        throw UsageError(std::string(what) + " can't be empty");
    return std::filesystem::path(text);
}

// Empty text is no number. The direct comparison keeps the test to ASCII digits, whatever the
// locale.
bool IsDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

template <class Number>
std::optional<Number> ParseNumber(std::string_view text)
{
    // from_chars would accept a minus sign for a signed type; this test refuses "-5" first. A
    // value too large for Number also ends as nullopt, so a caller that wants to tell the two
    // apart must ask IsDigits, as ParseSize does.
    if (!IsDigits(text))
        return std::nullopt;
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Expects an operand count already checked against the table entry. An option the entry doesn't
// list was refused earlier, so looking it up here for every command just finds nothing.
void FillCommand(Command& command, const std::vector<std::string>& operands, const OptionValues& options)
{
    const bool viaStdin = Has(options, "password-stdin");
    command.passwordStdin = viaStdin;
    command.keyFiles = Paths(options, "keyfile");
    if (const auto wait = Single(options, "wait")) {
        const auto seconds = ParseNumber<std::uint32_t>(*wait);
        // The limit itself is allowed: 86400 passes and 86401 is refused. Without --wait the
        // default in Command stays.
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
        // Zero is below the minimum too, so this test must come first to give its own message.
        if (command.size == 0)
            throw UsageError("Image size can't be zero");
        // The comparison is in bytes: 63K is 64512 and refused, 64K is 65536 and accepted.
        if (command.size < MIN_IMAGE_SIZE)
            throw UsageError("SIZE " + *size + " is below 64K, the smallest image a file system fits in");
        // The names are matched in lower case only. Without the option Command keeps its default,
        // AES; the same holds for ext4 below.
        if (const auto cipher = Single(options, "cipher")) {
            if (*cipher == "aes")
                command.cipher = 1;
            else if (*cipher == "twofish")
                command.cipher = 2;
            else
                throw UsageError("--cipher takes aes or twofish");
        }
        if (const auto kind = Single(options, "filesystem")) {
            if (*kind == "ext4")
                command.fileSystem = QX_FILESYSTEM_EXT4;
            else if (*kind == "fat")
                command.fileSystem = QX_FILESYSTEM_FAT;
            else if (*kind == "none")
                command.fileSystem = 0;
            else
                throw UsageError("--filesystem takes ext4, fat or none");
        }
        command.quick = Has(options, "quick");
        command.force = Has(options, "force");
        command.quiet = Has(options, "quiet");
        if (command.force && !command.quick)
            throw UsageError("create takes --force only with --quick");
        break;
    }
    // The two commands share their operands and mount flags. The entry of favorites add lists
    // neither --add-favorite nor --auto-dismount, so for it those fields keep their defaults.
    case CommandKind::Mount:
    case CommandKind::FavoritesAdd:
        command.image = FileOperand(operands[0], "Image path");
        command.letter = ParseDriveLetter(operands[1]);
        command.letterGiven = true;
        command.readOnly = Has(options, "read-only");
        command.removable = Has(options, "removable");
        // These two options switch off something that is on by default, hence the negation.
        command.useMountManager = !Has(options, "no-mount-manager");
        command.preserveTimestamp = !Has(options, "no-preserve-timestamp");
        command.addFavorite = Has(options, "add-favorite");
        if (const auto idle = Single(options, "auto-dismount")) {
            command.autoDismount = Base::ParseDuration(*idle);
            // An empty autoDismount means the driver's default, so text that can't be parsed has
            // to be an error; otherwise it would pass as if the option had not been given.
            if (!command.autoDismount)
                throw UsageError("--auto-dismount takes a duration such as 90s, 15m or 2h (a bare number is "
                                 "seconds), or 0 or never");
        }
        break;
    case CommandKind::List:
        command.json = Has(options, "json");
        break;
    case CommandKind::Dismount:
        command.all = Has(options, "all");
        command.force = Has(options, "force");
        // The table allows zero or one operand here, so these two tests enforce exactly one of
        // letter and --all, and they make operands[0] valid below.
        if (command.all && !operands.empty())
            throw UsageError("dismount takes either a drive letter or --all");
        if (!command.all && operands.empty())
            throw UsageError("dismount needs a drive letter or --all");
        if (!command.all)
            command.letter = ParseDriveLetter(operands[0]);
        break;
    case CommandKind::Passwd:
        command.image = FileOperand(operands[0], "Image path");
        // keyFiles, filled above for every command, holds the files of the current password; these
        // belong to the new one.
        command.newKeyFiles = Paths(options, "new-keyfile");
        break;
    case CommandKind::Check:
        command.image = FileOperand(operands[0], "Image path");
        break;
    case CommandKind::BackupHeader:
        command.image = FileOperand(operands[0], "Image path");
        command.backup = FileOperand(operands[1], "Backup path");
        // Without --version headerFormat stays empty, which leaves the format to be found by the
        // password.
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
        command.yes = Has(options, "yes");
        break;
    case CommandKind::FavoritesRemove:
        command.favoriteIndex = ParseNumber<std::size_t>(operands[0]);
        if (!command.favoriteIndex)
            throw UsageError("favorites remove takes the index that favorites list shows");
        break;
    case CommandKind::FavoritesMount:
        // A number is an index; anything else names an image (./7 names a file called 7).
        command.favoriteIndex = ParseNumber<std::size_t>(operands[0]);
        if (!command.favoriteIndex)
            command.image = FileOperand(operands[0], "Image path");
        // letter has the default 'A', so letterGiven is what tells a chosen A from no choice.
        if (const auto letter = Single(options, "letter")) {
            command.letter = ParseDriveLetter(*letter);
            command.letterGiven = true;
        }
        command.readOnly = Has(options, "read-only");
        break;
    case CommandKind::FavoritesList:
        break;
    case CommandKind::GeneratePassword: {
        if (const auto length = Single(options, "length")) {
            const auto value = ParseNumber<std::int32_t>(*length);
            // A number too large for 32 bits parses to nullopt and gets the same message as one
            // out of range.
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
        // A custom set counts as a choice of class, so --custom alone adds no letters or digits
        // from the default.
        if (const auto custom = Single(options, "custom")) {
            classes |= PASSWORD_CUSTOM;
            command.custom = *custom;
        }
        // Without a choice of classes, the dialog's: upper, lower and digits.
        if (classes == 0)
            classes = PASSWORD_UPPER | PASSWORD_LOWER | PASSWORD_DIGITS;
        // This must follow the default above, because it narrows classes and is none itself:
        // --easy alone gives upper, lower and digits plus the easy bit. Set earlier, it would make
        // classes nonzero and suppress the default.
        if (Has(options, "easy"))
            classes |= PASSWORD_EASY_TO_READ;
        command.generatorOptions = classes;
        break;
    }
    case CommandKind::Strength:
    case CommandKind::Help:
    case CommandKind::Version:
        break;
    }
}

} // namespace

// Splits the text at its first non-digit and turns the unit into a shift: "16M" gives 16 and 20,
// so 16 << 20 = 16777216.
std::uint64_t ParseSize(const std::string& text)
{
    static constexpr std::pair<std::string_view, unsigned> Units[] = {
        {"k", 10}, {"m", 20}, {"g", 30}, {"t", 40}, {"kib", 10}, {"mib", 20}, {"gib", 30}, {"tib", 40}};
    std::string_view digits = text;
    const std::size_t unitAt = digits.find_first_not_of("0123456789");
    unsigned shift = 0;
    // Text that begins with a non-digit, such as "M" or "-1", is left whole and fails in
    // ParseNumber below, as empty text does.
    if (unitAt != std::string_view::npos && unitAt > 0) {
        std::string unit(digits.substr(unitAt));
        // Folds ASCII letters only, so the result doesn't depend on the locale.
        std::transform(unit.begin(), unit.end(), unit.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        const auto found = std::find_if(std::begin(Units), std::end(Units),
                                        [&](const auto& candidate) { return candidate.first == unit; });
        if (found == std::end(Units))
            throw UsageError("SIZE is a number with an optional unit K, M, G or T (or KiB, MiB, GiB, TiB): " + text);
        shift = found->second;
        digits = digits.substr(0, unitAt);
    }
    const auto number = ParseNumber<std::uint64_t>(digits);
    if (!number) {
        // Digits that still failed to parse can only have overflowed 64 bits, which deserves a
        // different message.
        if (IsDigits(digits))
            throw UsageError("SIZE is too large: " + text);
        throw UsageError("SIZE is a number with an optional unit K, M, G or T (or KiB, MiB, GiB, TiB): " + text);
    }
    // Tested before the shift, which would drop high bits silently. For T the limit is 2^24 - 1,
    // so 16777215T passes and 16777216T is refused.
    if (*number > (std::numeric_limits<std::uint64_t>::max() >> shift))
        throw UsageError("SIZE is too large: " + text);
    return *number << shift;
}

char ParseDriveLetter(const std::string& text)
{
    std::string_view letter = text;
    // One trailing colon is dropped; a lone ":" has size 1, is kept and fails the letter tests.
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

namespace {

// Needs the exact full name; abbreviations don't match. Help is tried first since the table
// entries don't list it, and callers recognise it by its address.
const OptionEntry* FindLong(const CommandEntry& command, std::string_view name)
{
    if (name == HelpOption().name)
        return &HelpOption();
    for (const OptionEntry& option : command.options)
        if (option.name == name)
            return &option;
    return nullptr;
}

// An option without a short form has 0 here. That can't match, because a character taken from an
// argv string is never NUL.
const OptionEntry* FindShort(const CommandEntry& command, char name)
{
    if (name == HelpOption().shortName)
        return &HelpOption();
    for (const OptionEntry& option : command.options)
        if (option.shortName == name)
            return &option;
    return nullptr;
}

// An empty topic asks for the general help.
Command HelpFor(std::string_view topic)
{
    Command command;
    command.kind = CommandKind::Help;
    command.helpTopic = std::string(topic);
    return command;
}

// The options and operands after the command's name, as getopt reads them: "--name=value",
// "--name value", "-k value", "-kvalue", flags grouped as "-rf", and "--" before operands that
// begin with a dash.
Command ParseArguments(const CommandEntry& entry, int first, int argc, const char* const* argv)
{
    Command command;
    command.kind = entry.kind;
    std::vector<std::string> operands;
    OptionValues options;
    bool optionsEnded = false;
    for (int i = first; i < argc; ++i) {
        const std::string_view argument = argv[i];
        // A lone "-" counts as an operand, and after "--" so does everything else.
        if (optionsEnded || argument == "-" || !argument.starts_with('-')) {
            operands.emplace_back(argument);
            continue;
        }
        // Must come before the test for a leading "--", which would take it as an option with an
        // empty name.
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument.starts_with("--")) {
            std::string_view name = argument.substr(2);
            std::optional<std::string> value;
            // Splits at the first equals sign, so "--custom=a=b" has the value "a=b". The optional
            // keeps "--custom=", an empty value, apart from "--custom", whose value is the next
            // word.
            if (const auto equals = name.find('='); equals != std::string_view::npos) {
                value = std::string(name.substr(equals + 1));
                name = name.substr(0, equals);
            }
            const OptionEntry* option = FindLong(entry, name);
            if (option == nullptr)
                throw UsageError(std::string(entry.name) + " has no option --" + std::string(name));
            // Returns before the operand count, so "mount --help" works alone. An error in an
            // earlier word is still thrown first.
            if (option == &HelpOption())
                return HelpFor(entry.name);
            if (!option->valueName.empty()) {
                if (!value) {
                    if (i + 1 >= argc)
                        throw UsageError("--" + std::string(name) + " needs a value");
                    // The next word is taken as it stands, even when it begins with a dash.
                    value = argv[++i];
                }
            } else if (value) {
                throw UsageError("--" + std::string(name) + " takes no value");
            }
            options[std::string(name)].push_back(value.value_or(std::string()));
            continue;
        }
        // In "-fs16M" f is a flag and the loop goes on; s takes a value, so the rest, "16M", is
        // its value and the loop ends. In "-fs 16M" the rest is empty and the next word is used.
        for (std::size_t at = 1; at < argument.size(); ++at) {
            const OptionEntry* option = FindShort(entry, argument[at]);
            if (option == nullptr)
                throw UsageError(std::string(entry.name) + " has no option -" + std::string(1, argument[at]));
            if (option == &HelpOption())
                return HelpFor(entry.name);
            if (option->valueName.empty()) {
                options[std::string(option->name)].emplace_back();
                continue;
            }
            std::string value(argument.substr(at + 1));
            if (value.empty()) {
                if (i + 1 >= argc)
                    throw UsageError("-" + std::string(1, argument[at]) + " needs a value");
                value = argv[++i];
            }
            // Stored under the long name, so -k and --keyfile fill one list in the order typed.
            options[std::string(option->name)].push_back(value);
            break;
        }
    }
    // The upper bound is the number of operands the entry describes: mount takes exactly two,
    // dismount none or one. FillCommand relies on this check.
    if (operands.size() < entry.minOperands || operands.size() > entry.operands.size())
        throw UsageError(std::string(entry.name) + ": wrong number of arguments");
    FillCommand(command, operands, options);
    return command;
}

} // namespace

Command ParseCommandLine(int argc, const char* const* argv)
{
    if (argc < 2)
        throw UsageError("No command given");
    const std::string_view name = argv[1];
    if (name == "--help" || name == "-h")
        return HelpFor({});
    // This is the program's option; backup-header has a --version of its own, which is read later
    // as an option of that command.
    if (name == "--version" || name == "-V") {
        if (argc > 2)
            throw UsageError("--version takes nothing more");
        Command command;
        command.kind = CommandKind::Version;
        return command;
    }
    if (name == "help") {
        if (argc > 3)
            throw UsageError("help: wrong number of arguments", "help");
        // A group such as favorites is a valid topic although it has no table entry of its own.
        // The topic is a single argument.
        if (argc == 3 && !IsCommandGroup(argv[2]) && FindCommand(argv[2]) == nullptr)
            throw UsageError("Unknown command: " + std::string(argv[2]), "help");
        return HelpFor(argc == 3 ? argv[2] : "");
    }

    std::string commandName(name);
    int first = 2;
    if (IsCommandGroup(name)) {
        const std::string_view action = argc > 2 ? argv[2] : "";
        if (action == "--help" || action == "-h")
            return HelpFor(name);
        // A bare group, or one followed directly by an option, means its list command. first stays
        // 2 so that the option is still read.
        if (action.empty() || action.starts_with('-')) {
            commandName += " list";
        } else {
            commandName.append(" ").append(action);
            first = 3;
            // Checked here so that the error names the group and its actions; the lookup below
            // would report just an unknown command.
            if (FindCommand(commandName) == nullptr)
                throw UsageError(std::string(name) + " takes list, add, remove or mount", name);
        }
    }
    const CommandEntry* entry = FindCommand(commandName);
    if (entry == nullptr || entry->kind == CommandKind::Help)
        throw UsageError("Unknown command: " + commandName);
    // Helpers such as ParseSize don't know which command they serve, so the name is added here. An
    // error that already carries one passes unchanged.
    try {
        return ParseArguments(*entry, first, argc, argv);
    } catch (const UsageError& error) {
        if (!error.Command().empty())
            throw;
        throw UsageError(error.what(), entry->name);
    }
}
