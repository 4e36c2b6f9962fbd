// tollgate-cli holds passwords and header keys while it runs: it writes no core file, and run by
// an ordinary user it cannot be traced or read by that user's other processes (the kernel then
// gives the files of its /proc folder, such as mem, to root).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string ReadLine(const std::string& path, const std::string& prefix = {})
{
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);)
        if (line.starts_with(prefix))
            return line;
    return {};
}

// True once the process runs the program and sleeps (waiting for its standard input).
bool WaitsForInput(pid_t pid)
{
    std::error_code error;
    const std::string proc = "/proc/" + std::to_string(pid);
    if (std::filesystem::read_symlink(proc + "/exe", error) != std::filesystem::path(TOLLGATE_CLI_PROGRAM))
        return false;
    const std::string stat = ReadLine(proc + "/stat");
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close, 3, ") S") == 0;
}

TEST(ProcessHardening, TheManagerWritesNoCoreAndItsUserCannotReadIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running the manager as another user needs root";
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (::dup2(input[0], 0) != 0 || ::dup2(null, 1) != 1 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
            ::setuid(65534) != 0)
            _exit(126);
        const char* environment[] = {"HOME=/nonexistent", "XDG_CONFIG_HOME=/nonexistent", "PATH=/usr/bin:/bin",
                                     nullptr};
        ::execle(TOLLGATE_CLI_PROGRAM, "tollgate-cli", "strength", "--password-stdin", nullptr, environment);
        _exit(127);
    }
    ::close(input[0]);
    bool waiting = false;
    for (int attempt = 0; attempt < 1000 && !(waiting = WaitsForInput(child)); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(waiting);

    const std::string proc = "/proc/" + std::to_string(child);
    struct stat info {};
    ASSERT_EQ(::stat((proc + "/mem").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u) << "the process can be dumped and traced by its user";
    EXPECT_EQ(ReadLine(proc + "/limits", "Max core file size"),
              "Max core file size        0                    0                    bytes     ");

    EXPECT_EQ(::write(input[1], "password\n", 9), 9);
    ::close(input[1]);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

} // namespace
