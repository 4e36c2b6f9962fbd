// The driver loaded in-process through the kernel layer under a private root (no FUSE, no root
// needed): the control device opened as the manager opens it, disks opened as their users do.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "driver/DiskNames.h"
#include "driver/Driver.h"
#include "platform/kernel/DeviceClient.h"
#include "platform/kernel/KernelHost.h"
#include "testing/TestImage.h"

namespace DriverTest {

struct Reply {
    NTSTATUS status;
    std::uint64_t count;
    std::vector<std::uint8_t> output; // as the caller sees it (copied for success and warnings)
};

class DriverHarness {
public:
    // With fuse, disks are files of a FUSE directory and drive letters get loop devices (root).
    explicit DriverHarness(bool fuse = false) : host_({root_.Path(), fuse})
    {
        EXPECT_EQ(host_.Prepare(), STATUS_SUCCESS);
        EXPECT_EQ(host_.Load(&Quillon::DriverEntry, u"\\Driver\\Quillon40"), STATUS_SUCCESS);
        EXPECT_EQ(Kernel::IoOpenDevice(QX_CONTROL_DEVICE_NAME, &control_), STATUS_SUCCESS);
    }
    ~DriverHarness()
    {
        CloseControl();
        Unload();
    }
    void CloseControl()
    {
        if (control_)
            Kernel::IoCloseDevice(control_);
        control_ = nullptr;
    }
    void Unload() { host_.Unload(); }

    Reply Control(std::uint32_t code, const std::vector<std::uint8_t>& input, std::uint32_t outputLength)
    {
        Reply reply{0, 0, std::vector<std::uint8_t>(outputLength, 0xCC)};
        reply.status = Kernel::IoDeviceControl(control_, code, input.data(), std::uint32_t(input.size()),
                                               reply.output.data(), outputLength, &reply.count);
        return reply;
    }
    NTSTATUS Mount(const TestImage& image, char16_t letter, std::uint32_t flags = 0)
    {
        return Control(IOCTL_QX_MOUNT, MountRequestFor(image, letter, flags), 0).status;
    }
    NTSTATUS Dismount(std::uint32_t id, bool force = false)
    {
        std::vector<std::uint8_t> request(sizeof(UnmountRequest));
        const UnmountRequest head{id, std::uint8_t(force ? 1 : 0)};
        std::memcpy(request.data(), &head, sizeof head);
        return Control(IOCTL_QX_UNMOUNT, request, 0).status;
    }
    DiskCountReply Count()
    {
        DiskCountReply count{};
        const Reply reply = Control(IOCTL_QX_GET_DISK_COUNT, {}, 8);
        std::memcpy(&count, reply.output.data(), sizeof count);
        return count;
    }
    // The listing in the manager's two rounds.
    std::vector<std::uint8_t> List()
    {
        Reply first = Control(IOCTL_QX_LIST_DISKS, {}, 4);
        if (first.status == STATUS_SUCCESS)
            return {};
        EXPECT_EQ(first.status, STATUS_BUFFER_OVERFLOW);
        std::uint32_t needed = 0;
        std::memcpy(&needed, first.output.data(), 4);
        Reply second = Control(IOCTL_QX_LIST_DISKS, {}, needed);
        EXPECT_EQ(second.status, STATUS_SUCCESS);
        EXPECT_EQ(second.count, needed);
        return second.output;
    }
    Kernel::FileObject* OpenDisk(char16_t letter, NTSTATUS expected = STATUS_SUCCESS)
    {
        Kernel::FileObject* file = nullptr;
        EXPECT_EQ(Kernel::IoOpenDevice(Quillon::DiskDeviceName(letter).text, &file), expected);
        return file;
    }
    Kernel::FileObject* Handle() const { return control_; }
    const std::filesystem::path& Root() const { return root_.Path(); }
    std::filesystem::path LinkPath(char letter) const
    {
        return root_.Path() / "run/quillon/DosDevices" / (std::string(1, letter) + ":");
    }

private:
    TempFolder root_{"quillon-root"};
    Kernel::KernelHost host_;
    Kernel::FileObject* control_ = nullptr;
};

inline std::size_t LiveQuil() { return Kernel::PoolLiveCount(Quillon::QUIL_TAG); }

} // namespace DriverTest
