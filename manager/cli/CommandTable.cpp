/*
 * Describes the whole command line as data: the commands with their operands, options and help
 * texts, the program's own options, and the meaning of each exit status. The parser finds a
 * command through FindCommand and checks words against its entry, while the bash completion walks
 * the same table, so both follow a change made here. The conversion of values is not part of the
 * data: a new command or option also needs its handling in FillCommand. The tables are built on
 * first use and live until the program ends, so pointers into them stay valid.
 */
#include "manager/cli/CommandTable.h"

#include <algorithm>

#include "manager/cli/ExitStatus.h"

namespace {

// Defined once so that -k means the same in the commands that list it. The nonempty value name is
// what makes the parser expect a value, and FillCommand reads the option as a list, so it may be
// repeated.
const OptionEntry KeyFile{"keyfile", 'k', "FILE", "a key file; repeat for more, in the order they were given",
                          ValueKind::File};
// A short name of 0 means there is none: the completion leaves it out and FindShort can't match
// it. The files go to newKeyFiles, apart from those given with --keyfile.
const OptionEntry NewKeyFile{"new-keyfile", 0, "FILE", "a key file of the new password; repeat for more",
                             ValueKind::File};
// The empty value name makes this a flag, so "--password-stdin=x" is refused.
const OptionEntry PasswordStdin{"password-stdin", 0, {}, "read the password from standard input, one line each"};
// The default in the help text is a copy of the initial value of Command::waitSeconds, and
// ProgramNotes and the parser's limit concern the same option; change them together. The limit,
// MAX_WAIT_SECONDS, is enforced in FillCommand.
const OptionEntry Wait{"wait", 0, "SECONDS", "wait up to SECONDS for the driver's answer (default 10)",
                       ValueKind::Number};
// Listed by mount, favorites add and favorites mount, and read by FillCommand in the cases of
// those commands.
const OptionEntry ReadOnly{"read-only", 'r', {}, "mount read-only"};
const OptionEntry Removable{"removable", 0, {}, "mount as removable media"};
// FillCommand stores the opposite, in useMountManager, which is true unless this flag is given.
// The next option sets preserveTimestamp in the same way.
const OptionEntry NoMountManager{"no-mount-manager", 0, {}, "make the drive letter without the mount manager"};
const OptionEntry NoPreserveTimestamp{"no-preserve-timestamp", 0, {}, "let the image file's times change"};

// Kept out of the commands' lists because FindLong and FindShort try it before them. A command
// therefore can't use the name help or the letter h for an option of its own: this one would hide
// it.
const OptionEntry Help{"help", 'h', {}, "show this help"};

} // namespace

// Names must be unique, since FindCommand returns the first match. A command of a group is named
// by the group, one space and the action, as in "favorites add": the parser joins two words that
// way and the completion splits them at the space. A short letter has to be unique within its
// command only, because FindShort searches a single entry.
const std::vector<CommandEntry>& CommandTable()
{
    // The number after the operands is the least that must be given, and the length of the operand
    // list is the most: dismount lists one with a minimum of 0, so it takes none or one. Options
    // don't count, so a missing --size is refused by FillCommand. Word lists such as "aes twofish"
    // feed the completion, while FillCommand compares the values itself, so a new word belongs in
    // both. Limits and defaults quoted in the texts, such as 64K for MIN_IMAGE_SIZE or 20 for
    // Command::length, are copies to keep in step.
    static const std::vector<CommandEntry> table = {
        {"create",
         CommandKind::Create,
         {{"IMAGE", ValueKind::File}},
         1,
         "create an image sealed with a password and key files",
         "Creates the image file IMAGE (which must not exist) with a data area of SIZE bytes, sealed with "
         "the password and the key files, and fills the data area with random-looking bytes. Then it "
         "mounts the new image on a free drive letter, has the driver make the file system KIND on it "
         "(ext4 by default; its top folder is yours) and dismounts it again; with --filesystem none the "
         "image is left blank: mount it and make one on its block device.\n\n"
         "SIZE is a number with an optional unit K, M, G or T (also KiB, MiB, GiB, TiB; powers of 1024); "
         "the smallest is 64K, the least a file system needs. The password is asked twice; one shorter "
         "than 12 characters only after a question. Progress goes to standard error; Ctrl-C cancels and "
         "leaves the partly filled file in place.",
         {{"size", 's', "SIZE", "size of the data area: 64K or more, units K, M, G, T", ValueKind::Number, {}, true},
          {"cipher", 'c', "CIPHER", "aes (AES-256, the default) or twofish (Twofish-256)", ValueKind::Words,
           "aes twofish"},
          {"quick", 0, {}, "leave the data area as the file system gives it instead of filling it"},
          {"force", 'f', {}, "with --quick: create even where the file system has less free space"},
          {"quiet", 'q', {}, "show no progress"},
          {"filesystem", 0, "KIND", "ext4 (the default), fat, or none for a blank image", ValueKind::Words,
           "ext4 fat none"},
          KeyFile,
          PasswordStdin,
          Wait}},
        {"mount",
         CommandKind::Mount,
         {{"IMAGE", ValueKind::File}, {"LETTER", ValueKind::Letter}},
         2,
         "mount an image as a virtual disk with a drive letter",
         "Opens the header of IMAGE with the password and key files and mounts the image as a disk with "
         "the drive letter LETTER (A to Z). It prints the disk's block device and, when the disk holds a "
         "file system, the folder where that is mounted. With --auto-dismount the driver dismounts the "
         "disk by itself once nothing has read or written it for DURATION, unless it is in use; without it "
         "the driver's settings file decides (none by default). Run by root, it starts the driver service when "
         "that is not running. Root and the members of the group quillon may use the driver; a member's "
         "image is opened with the member's own permissions.",
         {ReadOnly,
          Removable,
          NoMountManager,
          NoPreserveTimestamp,
          {"add-favorite", 0, {}, "remember the image with its letter and options as a favourite"},
          {"auto-dismount", 0, "DURATION",
           "dismount after DURATION without a read or write (90s, 15m, 2h; 0 or never: not at all)", ValueKind::Number},
          KeyFile,
          PasswordStdin,
          Wait}},
        {"list",
         CommandKind::List,
         {},
         0,
         "list the mounted images",
         "Prints one line per mounted disk: its id, drive letter, size, image path, owner (the user who "
         "mounted it), block device, the folder its file system is mounted at and its idle dismount (the "
         "idle time and the time left, or - when there is none), separated by tabs. With --json, an array "
         "of objects with the id, letter, open count, size in bytes, path, block device, mount point, the "
         "owner's uid, and the idle time and the seconds left (null when there is none).",
         {{"json", 'J', {}, "print JSON"}, Wait}},
        {"dismount",
         CommandKind::Dismount,
         {{"LETTER", ValueKind::Letter}},
         0,
         "dismount the image of a drive letter, or all of them",
         "Dismounts the disk of drive LETTER, or with --all every disk. A volume that a program still "
         "uses is not dismounted unless --force is given. A user other than root dismounts only the disks "
         "they mounted; --all takes those.",
         {{"all", 'a', {}, "dismount every mounted image"},
          {"force", 'f', {}, "dismount even when the volume is in use"},
          Wait}},
        {"passwd",
         CommandKind::Passwd,
         {{"IMAGE", ValueKind::File}},
         1,
         "change the password and key files of an image",
         "Re-seals the header of IMAGE under a new password and new key files; the data is not touched. "
         "With --password-stdin the current password is the first line, the new one the second.",
         {KeyFile, NewKeyFile, PasswordStdin}},
        {"check",
         CommandKind::Check,
         {{"IMAGE", ValueKind::File}},
         1,
         "check that a password opens an image",
         "Exits with 0 when the password and key files open the header of IMAGE, with 3 when they do not.",
         {KeyFile, PasswordStdin}},
        {"backup-header",
         CommandKind::BackupHeader,
         {{"IMAGE", ValueKind::File}, {"BACKUP", ValueKind::File}},
         2,
         "save the header of an image to a new file",
         "Copies the header area of IMAGE to the new file BACKUP: 1024 bytes for a V4 image, 512 for a V3 "
         "image. The password finds the image's format; --version names it without a password. BACKUP "
         "opens with the password and key files valid when it was made.",
         {{"version", 0, "VERSION", "the header's format without a password: v3 or v4", ValueKind::Words, "v3 v4"},
          KeyFile,
          PasswordStdin}},
        {"restore-header",
         CommandKind::RestoreHeader,
         {{"IMAGE", ValueKind::File}, {"BACKUP", ValueKind::File}},
         2,
         "write a header backup over the header of an image",
         "Overwrites the header area of IMAGE with the header backup BACKUP (512 or 1024 bytes), after "
         "saying which backup replaces which header. At a terminal it asks for YES in capitals; a "
         "script confirms with --yes.",
         {{"yes", 'y', {}, "overwrite without asking"}}},
        {"favorites list",
         CommandKind::FavoritesList,
         {},
         0,
         "list the favourite images",
         "Prints one line per favourite: its index, drive letter, options and image path, separated by "
         "tabs. The favourites file is not changed. \"favorites\" alone does the same.",
         {}},
        {"favorites add",
         CommandKind::FavoritesAdd,
         {{"IMAGE", ValueKind::File}, {"LETTER", ValueKind::Letter}},
         2,
         "remember an image with its drive letter and mount options",
         "Adds IMAGE as a favourite with the drive letter LETTER and the mount options given.",
         {ReadOnly, Removable, NoMountManager, NoPreserveTimestamp}},
        {"favorites remove",
         CommandKind::FavoritesRemove,
         {{"INDEX", ValueKind::Number}},
         1,
         "forget a favourite",
         "Removes the favourite with the index that \"favorites list\" shows.",
         {}},
        {"favorites mount",
         CommandKind::FavoritesMount,
         {{"INDEX|IMAGE", ValueKind::File}},
         1,
         "mount a favourite with its drive letter and options",
         "Mounts the favourite with the index that \"favorites list\" shows, or the first favourite of "
         "the image IMAGE, with its drive letter and options. When its letter is in use, the first free "
         "letter is taken. --letter and --read-only apply to this mount only; the favourite stays as it is.",
         {{"letter", 0, "LETTER", "mount on this drive letter instead", ValueKind::Letter},
          ReadOnly,
          KeyFile,
          PasswordStdin,
          Wait}},
        {"generate-password",
         CommandKind::GeneratePassword,
         {},
         0,
         "print a random password",
         "Draws a password from the chosen character classes (upper and lower case letters and digits "
         "when none is chosen) with the manager's random generator.",
         {{"length", 0, "N", "number of characters, 1 to 1024 (default 20)", ValueKind::Number},
          {"upper", 0, {}, "upper case letters"},
          {"lower", 0, {}, "lower case letters"},
          {"digits", 0, {}, "digits"},
          {"special", 0, {}, "special signs (!,@,~,...)"},
          {"easy", 0, {}, "only characters that are easy to read"},
          {"custom", 0, "SET", "the characters of SET as well"}}},
        {"strength",
         CommandKind::Strength,
         {},
         0,
         "estimate the strength of a password in bits",
         "Reads a password and prints its estimated strength in bits.",
         {PasswordStdin}},
        {"help",
         CommandKind::Help,
         {{"COMMAND", ValueKind::Words}},
         0,
         "show the help of the program or of a command",
         "Shows the list of commands, or the help of COMMAND.",
         {}},
    };
    return table;
}

// Wants the full name in its exact case, such as "favorites mount". A group's name alone gives
// nullptr, which is why the parser asks IsCommandGroup before it looks up a command.
const CommandEntry* FindCommand(std::string_view name)
{
    const auto& table = CommandTable();
    const auto found = std::find_if(table.begin(), table.end(), [&](const CommandEntry& c) { return c.name == name; });
    // The table is const and static, so the entry's address doesn't change and the caller may keep
    // the pointer.
    return found == table.end() ? nullptr : &*found;
}

// Returns the one object itself, not a copy: ParseArguments compares addresses with it to notice a
// request for help.
const OptionEntry& HelpOption() { return Help; }

// A description only: ParseCommandLine matches --help, -h, --version and -V as literal words, and
// the completion script spells them out too. A new option here needs a branch in the first and a
// word in the second.
const std::vector<OptionEntry>& ProgramOptions()
{
    // Help is copied into the list, so this element has another address than HelpOption() and
    // can't stand in for it in the parser's comparison.
    static const std::vector<OptionEntry> options = {
        Help,
        {"version", 'V', {}, "show the version"},
    };
    return options;
}

// Another group has to be added here as well as in the table, because the parser asks this
// function while the completion finds groups by the space in a name. It would also need a list
// command, which the parser assumes when no action is given, and its own wording for an unknown
// action, where the parser names those of favorites.
bool IsCommandGroup(std::string_view word) { return word == "favorites"; }

std::string_view ProgramSummary() { return "the manager of encrypted disk images, in text mode"; }

// Paragraphs are parted by an empty line and hold no line breaks of their own. The 10 seconds
// repeat the default of Command::waitSeconds.
std::string_view ProgramNotes()
{
    return "Passwords are read from the terminal without echo, or with --password-stdin as one line of "
           "standard input each; they are never taken from the command line or the environment. "
           "Passwords are sealed in the Windows-1252 code page: a new password must be written in its "
           "characters, others are refused. Key files count in the order given.\n\n"
           "Any number of managers may use the driver at once: mount, list and dismount wait up to --wait "
           "seconds (10 by default) for its answer. Run by root, they start the driver service when it is not "
           "running; the service must be registered once with keelson. Root and the members of the group "
           "quillon may use the driver: a member mounts the images they can open themselves, may list every "
           "disk and dismounts only their own.\n\n"
           "Results go to standard output; progress, questions and errors to standard error.";
}

// Pairs each status with the text that explains it. A UsageError, for instance, belongs to the
// "bad usage" row.
const std::vector<ExitStatusSpec>& ExitStatusTable()
{
    // The last row stands for a whole range: SIGINT is signal 2, so by the rule in its text Ctrl-C
    // gives 128 + 2 = 130. The description of check quotes 0 and 3 as plain numbers, so they must
    // stay equal to Success and WrongPassword.
    static const std::vector<ExitStatusSpec> table = {
        {ExitStatus::Success, "success"},
        {ExitStatus::Failure, "failure"},
        {ExitStatus::Usage, "bad usage"},
        {ExitStatus::WrongPassword, "wrong password, or a damaged header (or a file shorter than one)"},
        {ExitStatus::NotFound, "not found: image, key file, backup, favourite or mounted disk"},
        {ExitStatus::Busy, "in use: volume, drive letter, image, or the driver by another manager"},
        {ExitStatus::NoDriver, "no driver: the driver service is not registered, does not start or does not answer"},
        {ExitStatus::NoPermission, "no permission: not run as root, or access refused"},
        {ExitStatus::Declined, "cancelled: a question was answered no, or a script did not confirm"},
        {ExitStatus::SignalBase + 2, "interrupted by Ctrl-C (128 + the signal's number for others)"},
    };
    return table;
}
