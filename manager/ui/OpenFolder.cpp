/*
 * Starts the opener without waiting for it and reports only a failure to start.
 */
#include "manager/ui/OpenFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

std::string FolderOpener()
{
    const char* program = std::getenv("QUILLON_OPEN_FOLDER_PROGRAM");
    // A variable that is set but empty counts as unset.
    return program != nullptr && *program != '\0' ? std::string(program) : std::string("xdg-open");
}

std::string OpenFolder(const std::filesystem::path& folder)
{
    // Local copies, because argv takes pointers to writable characters.
    std::string program = FolderOpener();
    std::string argument = folder.string();
    char* const argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = -1;
    // posix_spawnp reports a program that cannot be run (not found, not executable) by its result.
    const int error = ::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0)
        return "The folder " + argument + " could not be opened: " + program +
               " could not be started: " + std::strerror(error);
    // The child's id is captured by value, since the thread outlives this call. Without waitpid
    // the ended opener would remain a zombie.
    std::thread([child] {
        int status = 0;
        // A wait interrupted by a signal is started again.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    }).detach();
    return {};
}
