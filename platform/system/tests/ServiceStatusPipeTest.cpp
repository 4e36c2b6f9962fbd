// The service's side of the status pipe. Each case runs in a child process, since a process
// claims its pipe once.
#include "platform/system/ServiceStatusPipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace Platform;

namespace {

// Runs body in a child and returns its exit code (-1 when a signal ended it).
template <typename Body>
int InChild(Body body)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(body());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ServiceStatusPipeTest, ReportWritesOneLittleEndianStatusAndClosesThePipe)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int code = InChild([&] {
        close(ends[0]);
        setenv(ServiceStatusFdVariable, std::to_string(ends[1]).c_str(), 1);
        if (!ClaimServiceStatusPipe())
            return 1;
        if (std::getenv(ServiceStatusFdVariable) != nullptr)
            return 2; // programs the service runs must not see it
        if ((fcntl(ends[1], F_GETFD) & FD_CLOEXEC) == 0)
            return 3;
        if (!ReportServiceStatus(0xC0000035))
            return 4;
        if (ReportServiceStatus(0)) // only the first report counts
            return 5;
        if (fcntl(ends[1], F_GETFD) != -1)
            return 6; // closed
        return 0;
    });
    close(ends[1]);
    EXPECT_EQ(code, 0);
    unsigned char bytes[8];
    ASSERT_EQ(read(ends[0], bytes, sizeof(bytes)), 4);
    EXPECT_EQ(bytes[0], 0x35);
    EXPECT_EQ(bytes[1], 0x00);
    EXPECT_EQ(bytes[2], 0x00);
    EXPECT_EQ(bytes[3], 0xC0);
    EXPECT_EQ(read(ends[0], bytes, sizeof(bytes)), 0);
    close(ends[0]);
}

TEST(ServiceStatusPipeTest, NoPipeMeansNotStartedAsAService)
{
    struct Case {
        const char* what;
        const char* value; // nullptr: no variable
    };
    const Case cases[] = {
        {"no variable", nullptr},     {"not a number", "three"}, {"negative", "-1"},
        {"closed descriptor", "900"}, {"not a pipe", "0"}, // standard input of the test is no pipe under ctest, see
                                                           // below
    };
    for (const Case& c : cases) {
        const int code = InChild([&] {
            if (std::string(c.what) == "not a pipe") {
                const int file = open("/dev/null", O_RDONLY);
                setenv(ServiceStatusFdVariable, std::to_string(file).c_str(), 1);
            } else if (c.value != nullptr) {
                setenv(ServiceStatusFdVariable, c.value, 1);
            } else {
                unsetenv(ServiceStatusFdVariable);
            }
            return ReportServiceStatus(0) ? 1 : 0;
        });
        EXPECT_EQ(code, 0) << c.what;
    }
}

TEST(ServiceStatusPipeTest, ManagerThatHasGoneDoesNotKillTheService)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    const int code = InChild([&] {
        signal(SIGPIPE, SIG_DFL);
        setenv(ServiceStatusFdVariable, std::to_string(ends[1]).c_str(), 1);
        if (ReportServiceStatus(0))
            return 1;
        sigset_t pending;
        sigpending(&pending);
        return sigismember(&pending, SIGPIPE) ? 2 : 0;
    });
    close(ends[1]);
    EXPECT_EQ(code, 0);
}

} // namespace
