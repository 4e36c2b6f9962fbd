// libFuzzer target over the control-request handler: any code, input and output sizes, through
// the kernel layer's buffered device control, with the driver loaded under a private root. One
// real image lets mount requests get past the file checks; later inputs dismount by id.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "TestImage.h"
#include "driver/Driver.h"
#include "platform/kernel/DeviceClient.h"
#include "platform/kernel/KernelHost.h"

namespace {

struct World {
    DriverTest::TempDir root{"quillon-fuzz"};
    Kernel::KernelHost host{{root.Path(), false}};
    Kernel::FileObject* control = nullptr;
    DriverTest::TestImage image;
    std::vector<std::uint8_t> validMount;

    World()
    {
        host.Prepare();
        host.Load(&Quillon::DriverEntry, u"\\Driver\\Quillon40");
        Kernel::IoOpenDevice(QX_CONTROL_DEVICE_NAME, &control);
        image = DriverTest::CreateImage(root.Path() / "fuzz.img", {.volumeBytes = 8192});
        validMount = DriverTest::MountRequestFor(image, u'F', 0);
    }
};

World& TheWorld()
{
    static World* world = new World; // lives to the end of the run
    return *world;
}

constexpr std::uint32_t CODES[] = {IOCTL_QX_GET_VERSION, IOCTL_QX_GET_DISK_COUNT, IOCTL_QX_LIST_DISKS, IOCTL_QX_MOUNT,
                                   IOCTL_QX_UNMOUNT};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    World& world = TheWorld();
    if (size < 3)
        return 0;
    const std::uint8_t selector = data[0];
    const std::uint32_t outputLength = std::uint32_t(data[1]) | std::uint32_t(data[2] & 0x3F) << 8;
    data += 3;
    size -= 3;
    std::uint32_t code;
    if ((selector & 0x7) < 5) {
        code = CODES[selector & 0x7];
    } else {
        if (size < 4)
            return 0;
        std::memcpy(&code, data, 4);
        data += 4;
        size -= 4;
    }
    std::vector<std::uint8_t> input(data, data + size);
    if (code == IOCTL_QX_MOUNT && (selector & 0x80)) {
        // A valid request with some of its head replaced by the fuzzer's bytes: letter, flags,
        // format, cipher and key reach the driver's checks with a real image behind them.
        std::vector<std::uint8_t> mount = world.validMount;
        if (!input.empty())
            std::memcpy(mount.data(), input.data(), std::min<std::size_t>(input.size(), 60));
        input.swap(mount);
    }
    std::vector<std::uint8_t> output(outputLength);
    std::uint64_t information = 0;
    const NTSTATUS status = Kernel::IoDeviceControl(world.control, code, input.data(), std::uint32_t(input.size()),
                                                    output.data(), outputLength, &information);
    // What the socket would send must lie inside the output the caller offered.
    if (!NT_ERROR(status) && information > outputLength)
        __builtin_trap();
    return 0;
}
