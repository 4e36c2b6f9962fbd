// What tollgate-cli tells about itself, checked against its command table: the help of every
// command lists every option, and the manual page and the bash completion made at build time are
// valid and complete.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "CliProcess.h"
#include "manager/cli/CommandTable.h"
#include "manager/cli/HelpText.h"

namespace {

using CliTest::Result;

const std::string Program = TOLLGATE_CLI_PROGRAM;

Result Cli(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), Program);
    return CliTest::Run(arguments, "", {});
}

// Splits at single spaces. In "favorites list" the first space is at 9, which gives "favorites";
// the search goes on at 10, finds no space, takes the end at 14 and gives "list". The next start,
// 15, lies beyond the end and stops the loop. Two spaces in a row would give an empty word.
std::vector<std::string> Words(std::string_view text)
{
    std::vector<std::string> words;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t space = std::min(text.find(' ', at), text.size());
        words.emplace_back(text.substr(at, space - at));
        at = space + 1;
    }
    return words;
}

TEST(TollgateCliHelp, EveryCommandShowsItsHelpWithEveryOption)
{
    for (const CommandEntry& command : CommandTable()) {
        if (command.kind == CommandKind::Help)
            continue;
        SCOPED_TRACE(std::string(command.name));
        std::vector<std::string> arguments = Words(command.name);
        arguments.push_back("--help");
        const Result help = Cli(arguments);
        EXPECT_EQ(help.exitCode, 0);
        EXPECT_EQ(help.err, "");
        EXPECT_TRUE(help.out.starts_with("Usage: tollgate-cli " + std::string(command.name))) << help.out;
        // The label has to be followed by a space or a line end, so that an option whose name
        // merely begins with this label does not pass for it.
        for (const OptionEntry& option : command.options)
            EXPECT_TRUE(help.out.find(OptionLabel(option) + " ") != std::string::npos ||
                        help.out.find(OptionLabel(option) + "\n") != std::string::npos)
                << OptionLabel(option);
        EXPECT_NE(help.out.find("-h, --help"), std::string::npos);

        arguments.back() = "-h";
        EXPECT_EQ(Cli(arguments).out, help.out);
        // The help command is given the first word alone: for "favorites list" it is asked about
        // favorites. Its answer may cover more than one command, so the text is searched for in it
        // and not compared as a whole.
        std::vector<std::string> viaHelp{"help"};
        viaHelp.push_back(std::string(command.name.substr(0, command.name.find(' '))));
        EXPECT_NE(Cli(viaHelp).out.find(help.out), std::string::npos);
    }

    const Result program = Cli({"--help"});
    EXPECT_EQ(program.exitCode, 0);
    for (const CommandEntry& command : CommandTable())
        EXPECT_NE(program.out.find(std::string(command.name) + " "), std::string::npos) << command.name;
    // The spaces around the number belong to the search, so that 1 is not found inside a longer
    // number.
    for (const ExitStatusSpec& status : ExitStatusTable())
        EXPECT_NE(program.out.find("  " + std::to_string(status.code) + " "), std::string::npos) << status.code;
    EXPECT_EQ(Cli({"help"}).out, program.out);

    for (const std::string option : {"--version", "-V"}) {
        const Result version = Cli({option});
        EXPECT_EQ(version.exitCode, 0);
        EXPECT_EQ(version.out, "tollgate-cli " + std::string(ProgramVersion()) + "\n");
    }
    EXPECT_EQ(Cli({"help", "frobnicate"}).exitCode, 2);
}

TEST(TollgateCliHelp, ManualPageIsValidAndNamesEveryCommandAndOption)
{
    if (!std::filesystem::exists("/usr/bin/man"))
        GTEST_SKIP() << "man is not installed";
    // A width of 200 keeps a long synopsis from being broken over two lines, where the search
    // below would miss it. cat as the pager lets man run without waiting for a key, and the C
    // locale keeps the section names in English. Warnings go to standard error, which has to be
    // empty.
    const Result page = CliTest::Run({"/usr/bin/man", "--warnings", "-l", TOLLGATE_CLI_MAN}, "",
                                     {{"MANWIDTH", "200"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}, {"LC_ALL", "C"}});
    ASSERT_EQ(page.exitCode, 0) << page.err;
    EXPECT_EQ(page.err, "");
    EXPECT_NE(page.out.find("TOLLGATE-CLI(1)"), std::string::npos) << page.out.substr(0, 200);
    for (const CommandEntry& command : CommandTable()) {
        EXPECT_NE(page.out.find(Synopsis(command)), std::string::npos) << Synopsis(command);
        for (const OptionEntry& option : command.options)
            EXPECT_NE(page.out.find("--" + std::string(option.name)), std::string::npos) << option.name;
    }
    for (const std::string section : {"EXIT STATUS", "ENVIRONMENT", "QUILLON_ROOT", "FILES"})
        EXPECT_NE(page.out.find(section), std::string::npos) << section;
}

TEST(TollgateCliHelp, BashCompletionIsValidAndCompletes)
{
    const std::string script = TOLLGATE_CLI_COMPLETION;
    // With -n bash reads the script for syntax errors and runs none of it.
    const Result syntax = CliTest::Run({"/bin/bash", "-n", script}, "", {});
    ASSERT_EQ(syntax.exitCode, 0) << syntax.err;

    struct CompletionCase {
        std::string line; // what is typed; the last word is completed
        std::string expected;
    };
    const std::vector<CompletionCase> cases = {
        {"tollgate-cli cr", "create"},
        {"tollgate-cli fav", "favorites"},
        {"tollgate-cli favorites m", "mount"},
        {"tollgate-cli create x.img --ci", "--cipher"},
        {"tollgate-cli create x.img -c tw", "twofish"},
        {"tollgate-cli backup-header a b --version v", "v3 v4"},
        {"tollgate-cli mount -k key x.img Q", "Q"},
        {"tollgate-cli list --j", "--json"},
        {"tollgate-cli restore-header a b --y", "--yes"},
        {"tollgate-cli help dism", "dismount"},
    };
    for (const CompletionCase& completion : cases) {
        SCOPED_TRACE(completion.line);
        // Plays the part of bash at a press of the tab key: the typed words go into COMP_WORDS,
        // and COMP_CWORD is the index of the last one, for "tollgate-cli favorites m" 3 - 1 = 2.
        // The completion function leaves its proposals in COMPREPLY, printed here on one line with
        // spaces between them, hence "v3 v4".
        const std::string program = "source '" + script + "'; COMP_WORDS=(" + completion.line +
                                    "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _tollgate_cli; echo \"${COMPREPLY[*]}\"";
        const Result result = CliTest::Run({"/bin/bash", "-c", program}, "", {});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, completion.expected + "\n");
    }
}

} // namespace
