// The daemon's threads that serve disk I/O, seen from outside while a disk is mounted and in use:
// no thread runs at a real-time policy, the disk's worker has the highest best-effort I/O
// priority, and the worker and the FUSE threads are I/O flushers where the system allows it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <linux/ioprio.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "testing/DaemonClient.h"
#include "testing/TestImage.h"

namespace {

using namespace DriverTest;
namespace fs = std::filesystem;

constexpr unsigned long PF_MEMALLOC_NOIO = 0x00080000; // the task flag an I/O flusher carries

struct ThreadState {
    std::string name;
    int policy = -1;
    unsigned long flags = 0;
    long ioPriority = -1;
};

// From /proc/PID/task/TID/stat: the name (field 2), the flags (field 9) and the policy (field 41);
// and the I/O priority the kernel reports for the thread.
std::vector<ThreadState> ThreadsOf(int pid)
{
    std::vector<ThreadState> threads;
    for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task")) {
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line))
            continue;
        ThreadState state;
        const std::size_t open = line.find('('), close = line.rfind(')');
        state.name = line.substr(open + 1, close - open - 1);
        std::istringstream fields(line.substr(close + 2));
        std::string field;
        for (int number = 3; number <= 41 && fields >> field; ++number) {
            if (number == 9)
                state.flags = std::stoul(field);
            if (number == 41)
                state.policy = std::stoi(field);
        }
        state.ioPriority = ::syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, std::stoi(entry.path().filename().string()));
        threads.push_back(state);
    }
    return threads;
}

// Whether this system lets a thread become an I/O flusher (CAP_SYS_RESOURCE); asked on a thread
// of its own, which ends with the flag.
bool IoFlusherAllowed()
{
    bool allowed = false;
    std::thread([&] { allowed = ::prctl(PR_SET_IO_FLUSHER, 1, 0, 0, 0) == 0; }).join();
    return allowed;
}

// The daemon with one disk mounted, written and read through its FUSE file.
class IoThreads : public testing::Test {
protected:
    void SetUp() override
    {
        if (auto reason = FuseUnavailableReason())
            GTEST_SKIP() << "FUSE integration test: " << *reason;
        ASSERT_TRUE(daemon_.Start(QUILLON40_PROGRAM));
        client_ = ConnectWhenAdmitted(daemon_.ControlPath());
        ASSERT_TRUE(client_);
        const TestImage image = CreateImage(root_.Path() / "t.img", {});
        ASSERT_EQ(client_->Request(IOCTL_QX_MOUNT, MountRequestFor(image, u'T', 0), 0).status, STATUS_SUCCESS);
        fd_ = ::open(daemon_.DiskFile('T').c_str(), O_RDWR);
        ASSERT_GE(fd_, 0) << std::strerror(errno);
        std::vector<std::uint8_t> data = Pattern(4096, 1);
        ASSERT_EQ(::pwrite(fd_, data.data(), data.size(), 0), ssize_t(data.size()));
        ASSERT_EQ(::pread(fd_, data.data(), data.size(), 0), ssize_t(data.size()));
    }
    void TearDown() override
    {
        if (fd_ >= 0)
            ::close(fd_);
        client_.reset();
        if (daemon_.Running()) {
            EXPECT_EQ(daemon_.Stop(), 0);
        }
    }

    TempFolder root_{"quillon-daemon"};
    Daemon daemon_{root_.Path()};
    std::unique_ptr<ControlClient> client_;
    int fd_ = -1;
};

TEST_F(IoThreads, TheDiskWorkerRunsUnderTheNormalSchedulerAtTheHighestBestEffortIoPriority)
{
    int workers = 0;
    for (const ThreadState& thread : ThreadsOf(daemon_.Pid())) {
        SCOPED_TRACE(thread.name);
        EXPECT_EQ(thread.policy, SCHED_OTHER);
        if (thread.name == "qx-system") {
            ++workers;
            EXPECT_EQ(thread.ioPriority, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, 0));
        }
    }
    EXPECT_EQ(workers, 1); // one mounted disk
}

TEST_F(IoThreads, TheDiskWorkerAndTheFuseThreadsAreIoFlushers)
{
    if (!IoFlusherAllowed())
        GTEST_SKIP() << "this system refuses PR_SET_IO_FLUSHER (no CAP_SYS_RESOURCE)";
    int workers = 0, fuseThreads = 0;
    for (const ThreadState& thread : ThreadsOf(daemon_.Pid())) {
        SCOPED_TRACE(thread.name);
        workers += thread.name == "qx-system" ? 1 : 0;
        fuseThreads += thread.name == "qx-fuse" ? 1 : 0;
        if (thread.name == "qx-system" || thread.name == "qx-fuse") {
            EXPECT_NE(thread.flags & PF_MEMALLOC_NOIO, 0u);
        }
    }
    EXPECT_EQ(workers, 1);
    EXPECT_GE(fuseThreads, 2); // the loop's thread and the workers libfuse made from it
}

} // namespace
