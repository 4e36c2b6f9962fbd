/*
 * Carries out the manager's requests to the driver and the header reads that go with them. A mount
 * unlocks the header here first and sends the driver the resulting key together with the path, so
 * a wrong password never reaches the driver. Listing asks the driver for its reply size, fetches
 * the records and decodes them one by one. A dismount goes through that list to turn a disk id
 * into the drive letter it has to announce. Key material sits in buffers that are wiped on normal
 * return and on exceptions alike.
 */
#include "manager/core/ImageMount.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "ControlProtocol.h"
#include "base/Wipe.h"
#include "crypto/ImageHeader.h"
#include "manager/core/QXDriverControl.h"
#include "manager/core/VolumeNotification.h"
#include "manager/core/WideText.h"
#include "platform/system/SystemFile.h"
#include "platform/system/WinApiException.h"

ImageHeaderBuffer ReadImageHeader(const std::filesystem::path& image)
{
    ImageHeaderBuffer header;
    Platform::SystemFile file(image, Platform::FileAccess::Read, Platform::FileShareRead,
                              Platform::FileDisposition::OpenExisting);
    if (!file)
        throw winapi_exception("Error opening image");
    std::size_t done = 0;
    if (!file.ReadAt(0, header.data(), header.size(), done)) {
        // errno is copied before Close can change it, so that the exception reports the failed
        // read.
        const auto code = static_cast<std::uint32_t>(errno);
        file.Close();
        throw winapi_exception("Error reading disk header", code);
    }
    return header;
}

bool CheckImagePassword(const std::filesystem::path& image, const std::uint8_t* password, std::uint32_t passwordLength)
{
    ImageHeaderBuffer header = ReadImageHeader(image);
    Tessel::HeaderUnlockResult result{};
    const bool opened = Tessel::UnlockHeader(header.data(), password, passwordLength, result);
    // Only the yes or no leaves this function; the key in the result is wiped here and the
    // decrypted header by its buffer's destructor.
    Base::SecureZeroObject(result);
    return opened;
}

namespace {

constexpr char16_t PATH_PREFIX[] = u"\\??\\";

// Copies bytes instead of casting the pointer, because an offset in a byte buffer need not be
// aligned for T. The value lands in the machine's own byte order.
template <class T>
void Put(std::uint8_t* buffer, std::size_t offset, T value)
{
    std::memcpy(buffer + offset, &value, sizeof value);
}

// The reading counterpart of Put. Disk records start wherever the previous path ended, so their
// fields can lie at odd addresses.
template <class T>
T Get(const std::uint8_t* buffer, std::size_t offset)
{
    T value;
    std::memcpy(&value, buffer + offset, sizeof value);
    return value;
}

// Converts ASCII a to z only and returns other values unchanged, a zero letter included.
char16_t UpperCase(char16_t letter)
{
    return letter >= u'a' && letter <= u'z' ? char16_t(letter - u'a' + u'A') : letter;
}

} // namespace

// For a path of n characters: 64-byte record, path length field 2n + 12, path area 2n + 14.
MountRequestBuffer::MountRequestBuffer(const std::u16string& path, char16_t letter, std::uint32_t flags)
    : bytes_(MOUNT_REQUEST_HEADER_SIZE + 2 * path.size() + 14, 0)
{
    // Example for the 6 characters of "/a.img": the buffer has 64 + 26 = 90 bytes and the length
    // field says 24. Prefix and path take 20 bytes, so 6 zero bytes follow them, 4 of which the
    // length field counts; they end the string.
    Put<std::uint32_t>(bytes_.data(), offsetof(MountRequest, flags), flags);
    Put<std::uint16_t>(bytes_.data(), offsetof(MountRequest, driveLetter), UpperCase(letter));
    Put<std::uint32_t>(bytes_.data(), offsetof(MountRequest, pathLength),
                       static_cast<std::uint32_t>(2 * path.size() + 12));
    const std::u16string prefixed = PATH_PREFIX + path;
    std::memcpy(bytes_.data() + MOUNT_REQUEST_HEADER_SIZE, prefixed.data(), 2 * prefixed.size());
}

// Covers the paths on which an exception leaves before the explicit wipe. Wiping twice does no
// harm, since the vector keeps its size.
MountRequestBuffer::~MountRequestBuffer() { Wipe(); }

void MountRequestBuffer::Wipe() noexcept { Base::SecureZero(bytes_.data(), bytes_.size()); }

void MountImage(const std::uint8_t* password, std::uint32_t passwordLength, const std::filesystem::path& image,
                QXDriverControl& control, char16_t driveLetter, std::uint32_t flags)
{
    const std::filesystem::path full = std::filesystem::absolute(image);
    std::u16string widePath;
    if (!Utf8ToUtf16(full.string(), widePath))
        throw winapi_exception("Error opening image", EILSEQ);
    // Built before the header is unlocked, so the key goes straight from the unlock result into
    // the buffer that will be sent.
    MountRequestBuffer request(widePath, driveLetter, flags);
    {
        // The inner block ends the life of the decrypted header and the unlock result before the
        // driver is called; after it the request holds the only copy of the key made here.
        ImageHeaderBuffer header = ReadImageHeader(full);
        Tessel::HeaderUnlockResult result{};
        // Placed before the unlock so that the result is also wiped when the wrong password
        // exception is thrown.
        const Base::WipeOnExit wipeResult{result};
        const bool opened = Tessel::UnlockHeader(header.data(), password, passwordLength, result);
        if (!opened)
            throw std::logic_error("Wrong password");
        Put<std::uint32_t>(request.data(), offsetof(MountRequest, headerFormat), result.format);
        std::memcpy(request.data() + offsetof(MountRequest, headerIv), result.headerIv, sizeof result.headerIv);
        std::memcpy(request.data() + offsetof(MountRequest, headerKey), result.headerKey, sizeof result.headerKey);
        Put<std::uint16_t>(request.data(), offsetof(MountRequest, cipher), static_cast<std::uint16_t>(result.cipher));
    }

    std::uint32_t bytes = 0;
    const bool sent = control.DeviceIoControl(IOCTL_QX_MOUNT, request.data(),
                                              static_cast<std::uint32_t>(request.size()), nullptr, 0, bytes);
    // Taken right after the driver call, before later calls can change errno. The request is then
    // wiped before the outcome is looked at, so neither the exception nor the shell notifications
    // run with the key still in memory.
    const auto code = static_cast<std::uint32_t>(errno);
    request.Wipe();
    if (!sent)
        throw winapi_exception("DeviceIoControl error", code);

    // The same conversion as in the request, so the drive announced is the one the driver was
    // asked for: 'x' is sent and announced as 'X'.
    const char16_t letter = UpperCase(driveLetter);
    NotifyShellDriveChange(SHCNE_DRIVEADD, letter);
    BroadcastVolumeChange(DBT_DEVICEARRIVAL, letter);
}

std::vector<MountedImage> ListMountedImages(QXDriverControl& control)
{
    std::uint32_t bytes = 0;
    DiskCountReply count{};
    if (!control.DeviceIoControl(IOCTL_QX_GET_DISK_COUNT, nullptr, 0, &count, sizeof count, bytes))
        throw winapi_exception("DeviceIoControl error when querying count of mounted images");

    // The first call offers room for a single 32-bit number. If it succeeds there are no records
    // to fetch; if it fails with EOVERFLOW, that number is the byte count the full reply needs.
    std::vector<std::uint8_t> reply(sizeof(std::uint32_t), 0);
    if (control.DeviceIoControl(IOCTL_QX_LIST_DISKS, nullptr, 0, reply.data(), static_cast<std::uint32_t>(reply.size()),
                                bytes))
        return {};
    if (errno != EOVERFLOW)
        throw winapi_exception("DeviceIoControl error when querying mounted images");
    const auto needed = Get<std::uint32_t>(reply.data(), 0);
    reply.assign(needed, 0);
    // The list may change between the two calls. A failure here, a second EOVERFLOW included, is
    // raised and not retried.
    if (!control.DeviceIoControl(IOCTL_QX_LIST_DISKS, nullptr, 0, reply.data(), needed, bytes))
        throw winapi_exception("DeviceIoControl error when querying mounted images");

    // Records follow one another: 22 bytes, then the path of the length they give.
    std::vector<MountedImage> images;
    std::size_t offset = 0;
    // Bounds the walk by what the driver says it wrote and by what the buffer holds, whichever is
    // smaller.
    const std::size_t end = std::min<std::size_t>(bytes, reply.size());
    // offset never passes end, because a record is accepted only if its path fits; the unsigned
    // subtraction therefore cannot wrap around.
    while (end - offset >= DISK_RECORD_HEADER_SIZE) {
        const std::uint8_t* record = reply.data() + offset;
        const auto pathLength = Get<std::uint32_t>(record, offsetof(DiskRecord, pathLength));
        // Compared with the bytes left after the fixed part, so a huge length cannot overflow a
        // sum. With 60 bytes left, 38 is the longest path accepted; a longer one ends the walk and
        // keeps the records already decoded.
        if (pathLength > end - offset - DISK_RECORD_HEADER_SIZE)
            break;
        MountedImage image;
        image.diskId = static_cast<std::int32_t>(Get<std::uint32_t>(record, offsetof(DiskRecord, diskId)));
        image.driveLetter = Get<std::uint16_t>(record, offsetof(DiskRecord, driveLetter));
        image.openCount = Get<std::uint32_t>(record, offsetof(DiskRecord, openCount));
        image.size = Get<std::uint64_t>(record, offsetof(DiskRecord, imageSize));
        std::u16string path;
        // Steps through whole UTF-16 units, so the last byte of an odd length is ignored. The path
        // stops at the first zero unit, which drops the terminator counted in the length.
        for (std::size_t i = 0; i + 1 < pathLength; i += 2) {
            const auto unit = Get<char16_t>(record, DISK_RECORD_HEADER_SIZE + i);
            if (unit == 0)
                break;
            path += unit;
        }
        image.path = Utf16ToUtf8(path);
        images.push_back(std::move(image));
        // Advances by the stated length, not by the characters kept, since the next record begins
        // after the terminator too.
        offset += DISK_RECORD_HEADER_SIZE + pathLength;
    }
    return images;
}

void UnmountImage(QXDriverControl& control, std::int32_t diskId, bool force)
{
    // The caller knows only the disk id, while the announcements need the drive letter, so it is
    // looked up while the disk is still listed.
    const auto images = ListMountedImages(control);
    const auto found =
        std::find_if(images.begin(), images.end(), [diskId](const MountedImage& i) { return i.diskId == diskId; });
    if (found == images.end())
        return;
    NotifyShellDriveChange(SHCNE_DRIVEREMOVED, found->driveLetter);
    BroadcastVolumeChange(DBT_DEVICEREMOVECOMPLETE, found->driveLetter);

    UnmountRequest request{static_cast<std::uint32_t>(diskId), static_cast<std::uint8_t>(force ? 1 : 0)};
    std::uint32_t bytes = 0;
    if (!control.DeviceIoControl(IOCTL_QX_UNMOUNT, &request, sizeof request, nullptr, 0, bytes))
        throw winapi_exception("UnmountImage: DeviceIoControl failed");
}
