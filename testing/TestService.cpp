// A small real service for the tests of the service control manager. Started as
// "test_service --service NAME", it reads what to do from $QUILLON_ROOT/test-service/NAME.mode:
//   run           report STATUS_SUCCESS, run until SIGTERM, exit 0 (also when there is no file)
//   fail STATUS   report STATUS (hex) and exit 1
//   linger STATUS report STATUS (hex) and stay until killed, ignoring SIGTERM
//   exit          exit 3 without reporting
//   hang          never report; stay until killed
//   ignore-term   report STATUS_SUCCESS, then ignore SIGTERM and stay until killed
// It prints what it was given (name, root, working folder, open descriptors, standard input) to
// standard output, which the service manager sends to the service's log, and writes its pid to
// $QUILLON_ROOT/test-service/NAME.pid.
#include "platform/system/ServiceStatusPipe.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

std::string OpenDescriptors()
{
    std::string list;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr)
        return "?";
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own)
            continue;
        list += list.empty() ? "" : " ";
        list += entry->d_name;
    }
    closedir(folder);
    return list;
}

std::string LinkTarget(const char* path)
{
    char target[4096];
    const ssize_t length = readlink(path, target, sizeof(target) - 1);
    return length < 0 ? std::string("?") : std::string(target, static_cast<std::size_t>(length));
}

[[noreturn]] void StayUntilKilled()
{
    for (;;)
        pause();
}

} // namespace

int main(int argc, char** argv)
{
    const bool asService = Platform::ClaimServiceStatusPipe();
    if (argc != 3 || std::strcmp(argv[1], Platform::ServiceArgument) != 0) {
        std::fprintf(stderr, "usage: test_service --service NAME\n");
        return 2;
    }
    const std::string name = argv[2];
    const char* rootVariable = std::getenv("QUILLON_ROOT");
    const std::string root = rootVariable != nullptr ? rootVariable : "";

    std::string mode = "run";
    std::uint32_t status = 0;
    {
        std::ifstream modeFile(root + "/test-service/" + name + ".mode");
        std::string line;
        if (modeFile && std::getline(modeFile, line)) {
            std::istringstream words(line);
            words >> mode >> std::hex >> status;
        }
    }
    {
        std::ofstream pidFile(root + "/test-service/" + name + ".pid");
        pidFile << getpid() << "\n";
    }

    char cwd[4096] = "?";
    if (getcwd(cwd, sizeof(cwd)) == nullptr)
        std::strcpy(cwd, "?");
    std::printf("service %s\nroot %s\ncwd %s\nfds %s\nstdin %s\nstatus-pipe %s\nmode %s\n", name.c_str(), root.c_str(),
                cwd, OpenDescriptors().c_str(), LinkTarget("/proc/self/fd/0").c_str(), asService ? "yes" : "no",
                mode.c_str());
    std::fflush(stdout);

    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);

    if (mode == "run") {
        sigprocmask(SIG_BLOCK, &terminate, nullptr);
        Platform::ReportServiceStatus(0);
        int received = 0;
        sigwait(&terminate, &received);
        std::printf("stopping\n");
        return 0;
    }
    if (mode == "fail") {
        Platform::ReportServiceStatus(status);
        std::printf("failed\n");
        return 1;
    }
    if (mode == "linger") {
        signal(SIGTERM, SIG_IGN);
        Platform::ReportServiceStatus(status);
        StayUntilKilled();
    }
    if (mode == "exit")
        return 3;
    if (mode == "hang")
        StayUntilKilled();
    if (mode == "ignore-term") {
        signal(SIGTERM, SIG_IGN);
        Platform::ReportServiceStatus(0);
        StayUntilKilled();
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}
