/*
 * Runs the system's mkfs program for the chosen kind on a device and waits for it to end. The
 * caller's thread is blocked throughout, and the program's messages are discarded, so the exit
 * status is all that is learned.
 */
#include "platform/kernel/FileSystemMaker.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

#include "platform/kernel/FileSystemMount.h"

namespace Kernel {

NTSTATUS MakeFileSystem(const std::filesystem::path& device, FileSystemKind kind, uid_t ownerUid, gid_t ownerGid,
                        std::string* type)
{
    const std::string program = FindSystemProgram(kind == FileSystemKind::Ext4 ? "mkfs.ext4" : "mkfs.fat");
    if (program.empty())
        return STATUS_NOT_SUPPORTED;
    std::vector<std::string> arguments{program};
    if (kind == FileSystemKind::Ext4) {
        // -F: the device is a whole disk; -E root_owner: the top folder is the owner's.
        arguments.insert(arguments.end(),
                         {"-q", "-F", "-E", "root_owner=" + std::to_string(ownerUid) + ":" + std::to_string(ownerGid)});
        *type = "ext4";
    } else {
        *type = "vfat";
    }
    arguments.push_back(device.string());
    std::vector<char*> argv;
    // argv points into the strings of arguments, so that vector must be complete before this loop
    // and unchanged until the spawn.
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    char* envp[] = {nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Keeps this process's other descriptors out of the program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    // Ignored signals and the signal mask would otherwise be inherited, so the program starts with
    // every signal at its default and none blocked.
    sigfillset(&defaults);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return STATUS_NOT_SUPPORTED;
    int status = 0;
    // A signal may interrupt the wait; it is repeated so that the child is reaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

} // namespace Kernel
