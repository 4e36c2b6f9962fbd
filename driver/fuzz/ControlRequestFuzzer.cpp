// libFuzzer target over the control-request handler: any code, input and output sizes, through
// the kernel layer's buffered device control, with the driver loaded under a private root. One
// real image lets mount requests get past the file checks; later inputs dismount by id.
// Selector bit 0x40 of a mount instead rewrites the image's header fields behind its check (data
// offset, unit size, version byte) from the input, seals it again and mounts it: the mount must
// succeed exactly when the I/O path can serve those fields.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ImageHeaderLayout.h"
#include "base/SecureZero.h"
#include "driver/Driver.h"
#include "platform/kernel/DeviceClient.h"
#include "platform/kernel/KernelHost.h"
#include "testing/TestImage.h"

namespace {

struct World {
    DriverTest::TempFolder root{"quillon-fuzz"};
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
        sealed = DriverTest::SealWithKey(image.decrypted, image.params.format, image.params.cipher, image.headerKey,
                                         image.headerIv);
    }

    // A request whose answer is only its status.
    NTSTATUS Control(std::uint32_t code, std::vector<std::uint8_t> input)
    {
        std::uint8_t output[8] = {};
        std::uint64_t information = 0;
        return Kernel::IoDeviceControl(control, code, input.data(), std::uint32_t(input.size()), output, sizeof output,
                                       &information);
    }

    // Forced dismount of every disk: the image is opened without sharing.
    void DismountAll()
    {
        for (std::uint32_t id = 0; id < QX_DISK_TABLE_CAPACITY; ++id) {
            std::vector<std::uint8_t> request(sizeof(UnmountRequest));
            const UnmountRequest head{id, 1};
            std::memcpy(request.data(), &head, sizeof head);
            Control(IOCTL_QX_UNMOUNT, request);
        }
    }

    void WriteHeader(const DriverTest::Header& header)
    {
        DriverTest::WriteFileBytes(image.path, 0, std::vector<std::uint8_t>(header.begin(), header.end()));
    }

    DriverTest::Header sealed{};
};

World& TheWorld()
{
    static World* world = new World; // lives to the end of the run
    return *world;
}

constexpr std::uint32_t CODES[] = {IOCTL_QX_GET_VERSION, IOCTL_QX_GET_DISK_COUNT, IOCTL_QX_LIST_DISKS, IOCTL_QX_MOUNT,
                                   IOCTL_QX_UNMOUNT};

// Input: data offset (8 bytes), unit size (4), version byte (1); missing bytes keep the image's.
void MountWithHeader(World& world, const std::vector<std::uint8_t>& input)
{
    DriverTest::Header header = world.image.decrypted;
    constexpr std::size_t FIELDS = offsetof(Tessel::HeaderV4Layout, dataOffset);
    std::memcpy(header.data() + FIELDS, input.data(), std::min<std::size_t>(input.size(), 12));
    if (input.size() > 12)
        header[offsetof(Tessel::HeaderV4Layout, version)] = input[12];
    std::uint64_t dataOffset;
    std::uint32_t unitSize;
    std::memcpy(&dataOffset, header.data() + FIELDS, sizeof dataOffset);
    std::memcpy(&unitSize, header.data() + offsetof(Tessel::HeaderV4Layout, unitSize), sizeof unitSize);
    const bool servable =
        unitSize == 512 && dataOffset % 512 == 0 && dataOffset >= 512 && dataOffset <= world.image.FileSize();

    world.DismountAll();
    world.WriteHeader(DriverTest::SealWithKey(header, world.image.params.format, world.image.params.cipher,
                                              world.image.headerKey, world.image.headerIv));
    const NTSTATUS status = world.Control(IOCTL_QX_MOUNT, world.validMount);
    if (NT_SUCCESS(status) != servable)
        __builtin_trap();
    world.DismountAll();
    world.WriteHeader(world.sealed);
    Base::SecureZero(header.data(), header.size());
}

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
    if (code == IOCTL_QX_MOUNT && (selector & 0x40)) {
        MountWithHeader(world, input);
        return 0;
    }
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
