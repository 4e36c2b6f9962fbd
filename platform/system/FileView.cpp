/*
 * Maps a byte range of an open file into shared memory and hands out a pointer to the exact byte
 * asked for. Since mmap works from page boundaries, mapping_ and mappingLength_ keep what was
 * really mapped, which Flush and Unmap pass to the kernel, while data_ and length_ describe the
 * range the caller sees. The four change together, so a failed, unmapped or moved-from view is
 * plainly empty.
 */
#include "platform/system/FileView.h"

#include <cerrno>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace Platform {

FileView::FileView(const SystemFile& file, std::uint64_t offset, std::size_t length, Mode mode) noexcept
{
    if (length == 0 || !file.IsOpen()) {
        errno = length == 0 ? EINVAL : EBADF;
        return;
    }
    // mmap takes page-aligned offsets: map from the page that holds offset.
    const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    const std::uint64_t start = offset - offset % page;
    // With 4096-byte pages, offset 5000 gives start 4096 and lead 904; a length of 100 then maps
    // 1004 bytes, and data_ points 904 bytes in.
    const auto lead = static_cast<std::size_t>(offset - start);
    // off_t is signed, so a larger start would not survive the cast below; the second test keeps
    // lead + length from wrapping round to a small mapping.
    if (start > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        length > std::numeric_limits<std::size_t>::max() - lead) {
        errno = EINVAL;
        return;
    }
    const int protection = mode == Mode::ReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
    void* p = ::mmap(nullptr, lead + length, protection, MAP_SHARED, file.Descriptor(), static_cast<off_t>(start));
    if (p == MAP_FAILED)
        return;
    mapping_ = p;
    mappingLength_ = lead + length;
    data_ = static_cast<std::uint8_t*>(p) + lead;
    length_ = length;
}

FileView::~FileView() { Unmap(); }

FileView::FileView(FileView&& other) noexcept
    : mapping_(std::exchange(other.mapping_, nullptr)), mappingLength_(std::exchange(other.mappingLength_, 0)),
      data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0))
{
}

FileView& FileView::operator=(FileView&& other) noexcept
{
    if (this != &other) {
        // The old range must go before its address is overwritten, or nothing could unmap it any
        // more.
        Unmap();
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappingLength_ = std::exchange(other.mappingLength_, 0);
        data_ = std::exchange(other.data_, nullptr);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

bool FileView::Flush() noexcept
{
    if (mapping_ == nullptr) {
        errno = EINVAL;
        return false;
    }
    // msync needs a page-aligned address, hence mapping_ and not data_; MS_SYNC waits for the
    // writing to finish.
    return ::msync(mapping_, mappingLength_, MS_SYNC) == 0;
}

void FileView::Unmap() noexcept
{
    if (mapping_ != nullptr) {
        const int saved = errno;
        ::munmap(mapping_, mappingLength_);
        errno = saved;
        mapping_ = nullptr;
        mappingLength_ = 0;
        data_ = nullptr;
        length_ = 0;
    }
}

} // namespace Platform
