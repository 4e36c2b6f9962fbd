/*
 * Opens a file or block device and then reads, writes, sizes and flushes it through one
 * descriptor, giving each transfer its own offset so that no shared file position matters. The
 * constructor opens, adjusts flags, locks and truncates in that order on a local descriptor, and
 * hands it to fd_ only once all of it has worked. It cannot return a failure, so a refusal shows
 * as an empty fd_ with the reason in errno. The lock belongs to the open file and goes when the
 * descriptor is closed.
 */
#include "platform/system/SystemFile.h"

#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace Platform {

namespace {

// Offsets arrive as unsigned 64-bit values; one above this would turn negative when cast to off_t.
constexpr std::uint64_t MAX_OFFSET = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());

int AccessFlags(FileAccess access)
{
    switch (access) {
    case FileAccess::Read:
        return O_RDONLY;
    case FileAccess::Write:
        return O_WRONLY;
    case FileAccess::ReadWrite:
        return O_RDWR;
    }
    return O_RDONLY;
}

timespec ToTimespec(const statx_timestamp& t)
{
    timespec result{};
    result.tv_sec = static_cast<time_t>(t.tv_sec);
    result.tv_nsec = static_cast<long>(t.tv_nsec);
    return result;
}

} // namespace

SystemFile::SystemFile(const std::filesystem::path& path, FileAccess access, std::uint32_t share,
                       FileDisposition disposition, std::uint32_t flags) noexcept
    : access_(access)
{
    // O_NONBLOCK only while opening, so that a FIFO or a terminal named by mistake does not
    // block the caller; it is cleared again below. Truncation waits until the lock is held, so
    // that a file another holder keeps without sharing is never emptied.
    int openFlags = AccessFlags(access) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    bool truncate = false;
    switch (disposition) {
    case FileDisposition::CreateNew:
        openFlags |= O_CREAT | O_EXCL;
        break;
    case FileDisposition::CreateAlways:
        openFlags |= O_CREAT;
        truncate = true;
        break;
    case FileDisposition::OpenExisting:
        break;
    case FileDisposition::OpenAlways:
        openFlags |= O_CREAT;
        break;
    case FileDisposition::TruncateExisting:
        truncate = true;
        break;
    }
    if (flags & FileFlagWriteThrough)
        openFlags |= O_DSYNC;

    // Closed on a refusal below without disturbing errno, which tells the caller why.
    ScopedFd opened;
    do {
        opened.Reset(::open(path.c_str(), openFlags, 0600));
    } while (opened.Get() < 0 && errno == EINTR);
    const int fd = opened.Get();
    if (fd < 0)
        return;

    // F_SETFL replaces the changeable flags as a set, so start from the current ones and drop only
    // O_NONBLOCK.
    int status = ::fcntl(fd, F_GETFL);
    if (status < 0)
        return;
    status &= ~O_NONBLOCK;
    // Direct I/O is a wish: file systems that refuse it (tmpfs) are used through the cache.
    const bool direct = (flags & FileFlagNoBuffering) && ::fcntl(fd, F_SETFL, status | O_DIRECT) == 0;
    // A successful direct call has already cleared O_NONBLOCK along with setting O_DIRECT;
    // otherwise it is cleared here alone.
    if (!direct && ::fcntl(fd, F_SETFL, status) != 0)
        return;

    // Any share value but FileShareNone takes a shared lock, whatever the access. Shared holders
    // coexist; an exclusive one conflicts with both kinds, and LOCK_NB turns that conflict into an
    // immediate EBUSY. flock is advisory: it binds only openers that also take it.
    const int lock = (share == FileShareNone ? LOCK_EX : LOCK_SH) | LOCK_NB;
    int locked;
    do {
        locked = ::flock(fd, lock);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        if (errno == EWOULDBLOCK)
            errno = EBUSY;
        return;
    }

    // ftruncate needs a writable descriptor, so truncating with FileAccess::Read is refused here.
    if (truncate && ::ftruncate(fd, 0) != 0)
        return;
    fd_ = std::move(opened);
}

SystemFile::~SystemFile() { Close(); }

SystemFile::SystemFile(SystemFile&& other) noexcept : fd_(std::move(other.fd_)), access_(other.access_) {}

SystemFile& SystemFile::operator=(SystemFile&& other) noexcept
{
    // Without this test a self-move would close the descriptor it is meant to keep.
    if (this != &other) {
        Close();
        fd_ = std::move(other.fd_);
        access_ = other.access_;
    }
    return *this;
}

void SystemFile::Close() noexcept
{
    fd_.Reset(); // leaves errno as it was
}

// Reaching the end of the file is success with done below length; after an error, done still
// counts the bytes read before it.
bool SystemFile::ReadAt(std::uint64_t offset, void* buffer, std::size_t length, std::size_t& done) noexcept
{
    done = 0;
    // Subtracting avoids the wrap that offset + length could have, and the first test keeps the
    // subtraction from going below zero. At MAX_OFFSET - 10, a length of 10 passes and 11 is
    // refused.
    if (offset > MAX_OFFSET || length > MAX_OFFSET - offset) {
        errno = EINVAL;
        return false;
    }
    auto* out = static_cast<unsigned char*>(buffer);
    // pread may return less than asked. For 8192 bytes from the start of a 5000-byte file, one
    // call gives 5000, the next gives 0, and done stays 5000.
    while (done < length) {
        const ssize_t n = ::pread(fd_.Get(), out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break; // end of file
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// All or failure: a false return may leave a first part written, and its length is not reported.
bool SystemFile::WriteAt(std::uint64_t offset, const void* buffer, std::size_t length) noexcept
{
    if (offset > MAX_OFFSET || length > MAX_OFFSET - offset) {
        errno = EINVAL;
        return false;
    }
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t n = ::pwrite(fd_.Get(), in + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A zero return sets no errno and makes no progress, so looping on could spin forever.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SystemFile::GetSize(std::uint64_t& size) const noexcept
{
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0)
        return false;
    // st_size does not give a block device's capacity; the driver is asked for it in bytes.
    if (S_ISBLK(st.st_mode))
        return ::ioctl(fd_.Get(), BLKGETSIZE64, &size) == 0;
    size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

bool SystemFile::SetSize(std::uint64_t size) noexcept
{
    if (size > MAX_OFFSET) {
        errno = EINVAL;
        return false;
    }
    return ::ftruncate(fd_.Get(), static_cast<off_t>(size)) == 0;
}

bool SystemFile::Flush() noexcept { return ::fsync(fd_.Get()) == 0; }

bool SystemFile::GetTimes(FileTimes& times) const noexcept
{
    struct statx stx {};
    if (::statx(fd_.Get(), "", AT_EMPTY_PATH, STATX_ATIME | STATX_MTIME | STATX_BTIME, &stx) != 0)
        return false;
    // The mask says which fields the file system filled in. Both access and write time are
    // required, while creation time is optional and flagged by hasCreation.
    if ((stx.stx_mask & (STATX_ATIME | STATX_MTIME)) != (STATX_ATIME | STATX_MTIME)) {
        errno = ENOTSUP;
        return false;
    }
    times.lastAccess = ToTimespec(stx.stx_atime);
    times.lastWrite = ToTimespec(stx.stx_mtime);
    times.hasCreation = (stx.stx_mask & STATX_BTIME) != 0;
    times.creation = times.hasCreation ? ToTimespec(stx.stx_btime) : timespec{};
    return true;
}

bool SystemFile::SetTimes(const FileTimes& times) noexcept
{
    // futimens expects access time first, then write time; creation is ignored.
    const timespec both[2] = {times.lastAccess, times.lastWrite};
    return ::futimens(fd_.Get(), both) == 0;
}

} // namespace Platform
