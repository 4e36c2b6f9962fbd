// The texts tollgate-cli shows about itself, made from the command table: the list of commands,
// the help of one command, the usage line that follows a usage error, and the version.
#pragma once
#include <string>
#include <string_view>

#include "manager/cli/CommandTable.h"

// "mount IMAGE LETTER [OPTIONS]": the command's synopsis after the program's name.
std::string Synopsis(const CommandEntry& command);

// "-k, --keyfile FILE": an option as help lists it.
std::string OptionLabel(const OptionEntry& option);

// tollgate-cli --help: commands, program options, notes and exit statuses.
std::string ProgramHelp();
// tollgate-cli COMMAND --help: synopsis, description and every option with one line. A command
// group ("favorites") shows each of its commands.
std::string CommandHelp(std::string_view name);
// What follows the message of a usage error: the command's synopsis (or the list of commands)
// and where to find more.
std::string UsageHint(std::string_view command);
// tollgate-cli --version.
std::string VersionText();

// The program's version, as the build sets it.
std::string_view ProgramVersion();
