/*
 * Builds the text of a bash script that completes the program's command line from the command
 * table. BashCompletion walks the table for the first word, for the actions of a group, for each
 * command's options and then for its operands. The helpers supply the pieces: the reply for a kind
 * of value, the option words, and the options that take a value. Names and word lists go into the
 * script unescaped, so the table must keep them free of quotes and shell pattern characters.
 */
#include "manager/cli/BashCompletion.h"

#include <set>

#include "manager/cli/CommandTable.h"

namespace {

// What completes a word of the given kind, as a bash command that fills COMPREPLY.
std::string Completer(ValueKind kind, std::string_view words)
{
    // The text becomes the body of a case arm. compopt makes readline treat the replies as file
    // names, and {A..Z} is expanded by compgen -W itself, so it may stand in quotes. A number has
    // no candidates, so its reply is empty.
    switch (kind) {
    case ValueKind::File:
        return "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))";
    case ValueKind::Letter:
        return "COMPREPLY=($(compgen -W \"{A..Z}\" -- \"$cur\"))";
    case ValueKind::Words:
        return "COMPREPLY=($(compgen -W \"" + std::string(words) + "\" -- \"$cur\"))";
    case ValueKind::Number:
    case ValueKind::None:
        break;
    }
    return "COMPREPLY=()";
}

// --help and -h are added here because the commands' own option lists leave them out. For list the
// result is "--json -J --wait --help -h".
std::string OptionWords(const CommandEntry& command)
{
    std::string words;
    for (const OptionEntry& option : command.options) {
        words.append("--").append(option.name).append(" ");
        if (option.shortName != 0)
            words.append("-").append(1, option.shortName).append(" ");
    }
    return words + "--help -h";
}

// The options of the command that take a value, as a case pattern: "--size|-s|--cipher|-c".
std::string ValueOptionPattern(const CommandEntry& command)
{
    // The script tests a word against this list with bars around both, so -s matches as a whole
    // entry and not as a part of another option. An empty result makes BashCompletion leave out
    // the case on $prev.
    std::string pattern;
    for (const OptionEntry& option : command.options) {
        if (option.valueName.empty())
            continue;
        pattern += (pattern.empty() ? "--" : "|--") + std::string(option.name);
        if (option.shortName != 0)
            pattern += "|-" + std::string(1, option.shortName);
    }
    return pattern;
}

} // namespace

std::string BashCompletion()
{
    std::string top;
    std::set<std::string, std::less<>> groups;
    std::string helpTopics;
    for (const CommandEntry& command : CommandTable()) {
        const std::string_view name = command.name;
        const std::string_view first = name.substr(0, name.find(' '));
        if (name.find(' ') != std::string_view::npos) {
            // Four entries begin with "favorites"; insert reports true for the first of them, so
            // the group is offered once.
            if (groups.insert(std::string(first)).second) {
                top += std::string(first) + " ";
                helpTopics += std::string(first) + " ";
            }
        } else {
            top += std::string(name) + " ";
            if (command.kind != CommandKind::Help)
                helpTopics += std::string(name) + " ";
        }
    }

    std::string script = "# bash completion for " + std::string(PROGRAM_NAME) +
                         ", made from its command table\n"
                         "_tollgate_cli()\n"
                         "{\n"
                         "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
                         "    COMPREPLY=()\n"
                         "    if ((COMP_CWORD == 1)); then\n"
                         "        COMPREPLY=($(compgen -W \"" +
                         top +
                         "--help -h --version -V\" -- \"$cur\"))\n"
                         "        return\n"
                         "    fi\n"
                         "    local command=${COMP_WORDS[1]} first=2\n"
                         "    case $command in\n";
    // At word 2 a group offers its actions. Beyond that the two words are joined into the table's
    // name, such as "favorites add", for the next case to look up, and operands start at word 3.
    for (const std::string& group : groups) {
        std::string actions;
        for (const CommandEntry& command : CommandTable())
            if (command.name.starts_with(group + " "))
                actions += std::string(command.name.substr(group.size() + 1)) + " ";
        script += "    " + group +
                  ")\n"
                  "        if ((COMP_CWORD == 2)); then\n"
                  "            COMPREPLY=($(compgen -W \"" +
                  actions +
                  "--help -h\" -- \"$cur\"))\n"
                  "            return\n"
                  "        fi\n"
                  "        command=\"" +
                  group +
                  " ${COMP_WORDS[2]}\"\n"
                  "        first=3\n"
                  "        ;;\n";
    }
    script += "    esac\n"
              "    local options='' valueOptions='' i n=0\n"
              "    case $command in\n";
    for (const CommandEntry& command : CommandTable()) {
        script += "    \"" + std::string(command.name) + "\")\n";
        script += "        options='" + OptionWords(command) + "'\n";
        const std::string pattern = ValueOptionPattern(command);
        if (!pattern.empty()) {
            // The word before the cursor is looked at before operands are counted: after --cipher
            // the reply is aes or twofish, and the script returns.
            script += "        valueOptions='" + pattern + "'\n        case $prev in\n";
            for (const OptionEntry& option : command.options) {
                if (option.valueName.empty())
                    continue;
                std::string labels = "--" + std::string(option.name);
                if (option.shortName != 0)
                    labels += "|-" + std::string(1, option.shortName);
                script += "        " + labels + ")\n            " + Completer(option.valueKind, option.words) +
                          "\n            return\n            ;;\n";
            }
            script += "        esac\n";
        }
        script += "        ;;\n";
    }
    // With "create --size 16M disk.img" and the cursor on the last word, --size is in
    // valueOptions, so i skips 16M and n stays 0. The key is then "create:0", the IMAGE operand,
    // which completes file names.
    script += "    *)\n"
              "        return\n"
              "        ;;\n"
              "    esac\n"
              "    if [[ $cur == -* ]]; then\n"
              "        COMPREPLY=($(compgen -W \"$options\" -- \"$cur\"))\n"
              "        return\n"
              "    fi\n"
              "    # The operand's position: the words before it that are neither options nor their values.\n"
              "    for ((i = first; i < COMP_CWORD; i++)); do\n"
              "        case ${COMP_WORDS[i]} in\n"
              "        -*)\n"
              "            [[ -n $valueOptions && ${COMP_WORDS[i]} != *=* && \"|$valueOptions|\" == "
              "*\"|${COMP_WORDS[i]}|\"* ]] && ((i++))\n"
              "            ;;\n"
              "        *)\n"
              "            ((n++))\n"
              "            ;;\n"
              "        esac\n"
              "    done\n"
              "    case \"$command:$n\" in\n";
    for (const CommandEntry& command : CommandTable())
        for (std::size_t i = 0; i < command.operands.size(); ++i) {
            const OperandEntry& operand = command.operands[i];
            // Positions count from 0, so "mount:1" is the drive letter. The topics of help are
            // passed in here because they are gathered from the table at run time.
            script += "    \"" + std::string(command.name) + ":" + std::to_string(i) + "\")\n        " +
                      Completer(operand.kind,
                                command.kind == CommandKind::Help ? std::string_view(helpTopics) : std::string_view()) +
                      "\n        ;;\n";
        }
    script += "    esac\n"
              "}\n"
              "complete -F _tollgate_cli " +
              std::string(PROGRAM_NAME) + "\n";
    return script;
}
