/*
 * Builds the texts the program prints about itself from the command table, so a changed table
 * entry shows up here without an edit. Local helpers make the wrapped paragraphs and the
 * two-column rows, and the public functions join them into whole texts. Nothing is printed and no
 * state is kept between calls: the caller gets a string and decides where it goes. Synopsis and
 * OptionLabel return pieces of a line without a newline; Synopsis also heads each command in the
 * manual page.
 */
#include "manager/cli/HelpText.h"

#include <algorithm>

namespace {

constexpr std::size_t HelpWidth = 96;
// A label of up to 26 characters fits on the row: two spaces before it and two after it reach
// column 30, where the text starts.
constexpr std::size_t LabelColumn = 30;

// Text broken into lines of at most `width` characters, each starting with `indent`.
std::string Wrap(std::string_view text, std::size_t indent, std::size_t width = HelpWidth)
{
    std::string out;
    std::size_t paragraph = 0;
    // The test is <= so that an empty text still gives one line. After the last paragraph, end + 2
    // lies past the size and ends the loop.
    while (paragraph <= text.size()) {
        std::size_t end = text.find("\n\n", paragraph);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view words = text.substr(paragraph, end - paragraph);
        if (!out.empty())
            out += '\n';
        std::string line(indent, ' ');
        bool lineEmpty = true;
        while (!words.empty()) {
            const std::size_t space = words.find(' ');
            const std::string_view word = words.substr(0, space);
            words = space == std::string_view::npos ? std::string_view() : words.substr(space + 1);
            // The 1 is the space before the word. An empty line takes a word of any length, so one
            // longer than the width stands unbroken on its own line.
            if (!lineEmpty && line.size() + 1 + word.size() > width) {
                out += line + '\n';
                line.assign(indent, ' ');
                lineEmpty = true;
            }
            if (!lineEmpty)
                line += ' ';
            line += word;
            lineEmpty = false;
        }
        out += line + '\n';
        paragraph = end + 2;
    }
    return out;
}

std::string Row(const std::string& label, std::string_view text, std::size_t column = LabelColumn)
{
    std::string row = "  " + label;
    // With column 22, a label of 18 characters makes a row of 20 and is padded to 22. One of 19
    // makes 21, so the text moves to the next line, indented by 22.
    if (row.size() + 2 <= column)
        row.append(column - row.size(), ' ');
    else
        row.append("\n").append(column, ' ');
    return row.append(text).append("\n");
}

std::string OptionRows(const std::vector<OptionEntry>& options)
{
    std::string rows;
    for (const OptionEntry& option : options)
        rows += Row(OptionLabel(option), option.help);
    return rows;
}

std::string CommandsList()
{
    std::string list;
    for (const CommandEntry& command : CommandTable())
        list += Row(std::string(command.name), command.summary, 22);
    return list;
}

std::string ExitStatuses()
{
    std::string list;
    for (const ExitStatusSpec& status : ExitStatusTable())
        list += Row(std::to_string(status.code), status.meaning, 8);
    return list;
}

} // namespace

std::string_view ProgramVersion() { return QUILLON_VERSION; }

std::string Synopsis(const CommandEntry& command)
{
    std::string synopsis(command.name);
    // Operands are positional: the first minOperands are required and stand bare, those after them
    // are optional and get brackets.
    for (std::size_t i = 0; i < command.operands.size(); ++i)
        if (i < command.minOperands)
            synopsis.append(" ").append(command.operands[i].name);
        else
            synopsis.append(" [").append(command.operands[i].name).append("]");
    for (const OptionEntry& option : command.options)
        if (option.required)
            synopsis.append(" --").append(option.name).append(" ").append(option.valueName);
    // Only the options in the command's own entry count. The help option that CommandHelp adds
    // does not bring in [OPTIONS].
    if (std::any_of(command.options.begin(), command.options.end(), [](const OptionEntry& o) { return !o.required; }))
        synopsis += " [OPTIONS]";
    return synopsis;
}

std::string OptionLabel(const OptionEntry& option)
{
    std::string label;
    if (option.shortName != 0)
        label.append("-").append(1, option.shortName).append(", ");
    else
        label.append("    ");
    // Both branches above add four characters, "-k, " or four spaces, so the long names line up in
    // a list.
    label.append("--").append(option.name);
    if (!option.valueName.empty())
        label.append(" ").append(option.valueName);
    return label;
}

std::string ProgramHelp()
{
    std::string text = "Usage: " + std::string(PROGRAM_NAME) + " COMMAND [OPTIONS] [ARGUMENTS]\n" +
                       std::string(PROGRAM_NAME) + ": " + std::string(ProgramSummary()) + ".\n\nCommands:\n" +
                       CommandsList() + "\nOptions:\n" + OptionRows(ProgramOptions()) + "\n" + Wrap(ProgramNotes(), 0) +
                       "\nExit status:\n" + ExitStatuses() + "\n\"" + std::string(PROGRAM_NAME) +
                       " COMMAND --help\" shows the options of a command.\n";
    return text;
}

// An empty name gives the program's help; a name that matches no entry gives an empty string.
std::string CommandHelp(std::string_view name)
{
    if (name.empty())
        return ProgramHelp();
    std::string text;
    for (const CommandEntry& command : CommandTable()) {
        // The space after the prefix keeps "fav" from matching "favorites add", while "favorites"
        // does. The size test comes first, so the index is in range.
        const bool inGroup =
            command.name.size() > name.size() && command.name.starts_with(name) && command.name[name.size()] == ' ';
        if (command.name != name && !inGroup)
            continue;
        if (!text.empty())
            text += '\n';
        text += "Usage: " + std::string(PROGRAM_NAME) + " " + Synopsis(command) + "\n" + Wrap(command.summary, 0) +
                "\n" + Wrap(command.details, 0);
        // A copy, so that the help option is listed last without changing the shared table.
        std::vector<OptionEntry> options = command.options;
        options.push_back(HelpOption());
        text += "\nOptions:\n" + OptionRows(options);
    }
    return text;
}

std::string UsageHint(std::string_view command)
{
    // An unknown command, or the help entry itself, falls through to the list of all commands.
    if (const CommandEntry* entry = FindCommand(command); entry != nullptr && entry->kind != CommandKind::Help)
        return "Usage: " + std::string(PROGRAM_NAME) + " " + Synopsis(*entry) + "\nTry '" + std::string(PROGRAM_NAME) +
               " " + std::string(command) + " --help' for more information.\n";
    return "Usage: " + std::string(PROGRAM_NAME) + " COMMAND [OPTIONS] [ARGUMENTS]\nCommands:\n" + CommandsList() +
           "Try '" + std::string(PROGRAM_NAME) + " --help' for more information.\n";
}

std::string VersionText() { return std::string(PROGRAM_NAME) + " " + std::string(ProgramVersion()) + "\n"; }
