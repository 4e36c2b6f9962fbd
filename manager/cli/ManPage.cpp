/*
 * Writes the manual page as one roff string, from the command table and some fixed sections. Text
 * from the table passes through Roff, which escapes it, before markup is put around it; escaping
 * after that would turn the markup into visible text. Paragraphs and OptionItems build the
 * repeated parts, and ManPage joins them in the order of the sections. Each request must start its
 * own line, so every piece ends with a newline.
 */
#include "manager/cli/ManPage.h"

#include "manager/cli/CommandTable.h"
#include "manager/cli/HelpText.h"

namespace {

// Text as roff reads it literally: backslashes and dashes escaped, no line taken for a request.
std::string Roff(std::string_view text)
{
    std::string out;
    bool lineStart = true;
    for (const char c : text) {
        // A dot or an apostrophe at the start of a line would make roff read a request. The
        // zero-width \& before it prevents that: ".a-b" becomes "\&.a\-b".
        if (lineStart && (c == '.' || c == '\''))
            out += "\\&";
        if (c == '\\')
            out += "\\e";
        else if (c == '-')
            out += "\\-";
        else
            out += c;
        // Set after each character, so that every line of a text with several lines is guarded,
        // not just the first.
        lineStart = c == '\n';
    }
    return out;
}

// Paragraphs separated by "\n\n" as roff paragraphs.
std::string Paragraphs(std::string_view text)
{
    std::string out;
    std::size_t at = 0;
    while (at <= text.size()) {
        std::size_t end = text.find("\n\n", at);
        if (end == std::string_view::npos)
            end = text.size();
        // The break goes between paragraphs only. The caller writes the .PP before the first one.
        if (!out.empty())
            out += ".PP\n";
        out += Roff(text.substr(at, end - at)) + "\n";
        at = end + 2;
    }
    return out;
}

std::string OptionItems(const std::vector<OptionEntry>& options)
{
    std::string out;
    for (const OptionEntry& option : options) {
        // .TP takes the next line as the tag and what follows as the indented text. Names and
        // value must therefore share one line, with the help on the line after it.
        out += ".TP\n";
        if (option.shortName != 0)
            out.append("\\fB\\-").append(1, option.shortName).append("\\fR, ");
        out.append("\\fB\\-\\-").append(Roff(option.name)).append("\\fR");
        if (!option.valueName.empty())
            out.append(" \\fI").append(Roff(option.valueName)).append("\\fR");
        out.append("\n").append(Roff(option.help)).append("\n");
    }
    return out;
}

} // namespace

std::string ManPage()
{
    const std::string name(PROGRAM_NAME);
    std::string page = ".TH TOLLGATE\\-CLI 1 \"\" \"Quillon " + std::string(ProgramVersion()) +
                       "\" \"User Commands\"\n"
                       ".SH NAME\n" +
                       Roff(name) + " \\- " + Roff(ProgramSummary()) +
                       "\n"
                       ".SH SYNOPSIS\n"
                       ".B " +
                       Roff(name) + "\n.I COMMAND\n[\\fIOPTIONS\\fR] [\\fIARGUMENTS\\fR]\n.br\n.B " + Roff(name) +
                       "\n.I COMMAND\n\\fB\\-\\-help\\fR\n.br\n.B " + Roff(name) +
                       "\n\\fB\\-\\-help\\fR | \\fB\\-\\-version\\fR\n"
                       ".SH DESCRIPTION\n" +
                       Roff(name) +
                       " creates images sealed with a password and key files, mounts them as virtual disks "
                       "with a drive letter through the driver service, lists and dismounts them, keeps "
                       "their headers, and remembers favourite images.\n.PP\n" +
                       Paragraphs(ProgramNotes()) + ".SH COMMANDS\n";
    for (const CommandEntry& command : CommandTable()) {
        // The synopsis is quoted because it holds spaces and is one heading. The period after the
        // summary is added here, so a summary in the table should not end with one.
        page += ".SS \"" + Roff(Synopsis(command)) + "\"\n" + Roff(command.summary) + ".\n.PP\n" +
                Paragraphs(command.details);
        // .RS indents the options below their command, and .RE must close it, or the next command
        // would be indented as well.
        if (!command.options.empty())
            page += ".RS\n" + OptionItems(command.options) + ".RE\n";
    }
    // The help option is stated once for all commands, since the options printed above come
    // straight from each entry without it.
    page += ".SH OPTIONS\nEvery command takes \\fB\\-h\\fR, \\fB\\-\\-help\\fR. Instead of a command:\n" +
            OptionItems(ProgramOptions()) + ".SH \"EXIT STATUS\"\n";
    for (const ExitStatusSpec& status : ExitStatusTable())
        page += ".TP\n.B " + std::to_string(status.code) + "\n" + Roff(status.meaning) + "\n";
    // From here on the text is fixed and its dashes and backslashes are escaped by hand. Paths and
    // variables named here must be changed together with the code that uses them. In the examples,
    // .nf keeps the line breaks until .fi, and \en prints as \n.
    page += ".SH ENVIRONMENT\n"
            ".TP\n.B QUILLON_ROOT\n"
            "Prefixes every system\\-wide path (default \\fI/\\fR), so that a test or a demo runs in a private "
            "tree.\n"
            ".TP\n.B XDG_CONFIG_HOME\n"
            "Where the per\\-user folder \\fIQuillon\\fR lives (default \\fI~/.config\\fR).\n"
            ".SH FILES\n"
            ".TP\n.I $XDG_CONFIG_HOME/Quillon/Favorites.xml\nThe favourite images.\n"
            ".TP\n.I $XDG_CONFIG_HOME/Quillon/random.seed\nThe random generator's seed.\n"
            ".TP\n.I $QUILLON_ROOT/run/quillon/DosDevices/\nThe drive letters: links to the disks' block devices.\n"
            ".TP\n.I $QUILLON_ROOT/media/quillon/LETTER\nWhere the file system of a drive is mounted.\n"
            ".SH EXAMPLES\n"
            ".nf\n"
            "tollgate\\-cli create ~/vault.img \\-s 256M\n"
            "tollgate\\-cli mount ~/vault.img S\n"
            "mkfs.ext4 \\-q /dev/loop0\n"
            "tollgate\\-cli list \\-\\-json\n"
            "tollgate\\-cli dismount S\n"
            "printf '%s\\en' \"$pw\" | tollgate\\-cli mount ~/vault.img S \\-\\-password\\-stdin\n"
            ".fi\n"
            ".SH \"SEE ALSO\"\n"
            ".BR keelson ,\n"
            ".BR quillon40\n";
    return page;
}
