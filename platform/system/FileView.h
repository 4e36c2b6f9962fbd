// A view of a file mapped into memory (the system's file mapping and view in one object):
// read-only or read-write, unmapped when the object goes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/system/SystemFile.h"

namespace Platform {

class FileView {
public:
    enum class Mode { ReadOnly, ReadWrite };

    FileView() noexcept = default;
    // Maps length bytes of the file from offset (any offset; alignment is handled here). On
    // failure the view is empty and errno tells why; a length of 0 fails with EINVAL, as an
    // empty file cannot be mapped. A read-write view writes through to the file (shared).
    FileView(const SystemFile& file, std::uint64_t offset, std::size_t length, Mode mode) noexcept;
    ~FileView();

    FileView(FileView&& other) noexcept;
    FileView& operator=(FileView&& other) noexcept;
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    bool IsMapped() const noexcept { return data_ != nullptr; }
    explicit operator bool() const noexcept { return IsMapped(); }
    const std::uint8_t* data() const noexcept { return data_; }
    std::uint8_t* data() noexcept { return data_; } // writable only in a read-write view
    std::size_t size() const noexcept { return length_; }

    // Writes the view's changed pages to the file.
    bool Flush() noexcept;
    // Unmaps the view; errno is left as it was.
    void Unmap() noexcept;

private:
    void* mapping_ = nullptr;
    std::size_t mappingLength_ = 0;
    std::uint8_t* data_ = nullptr;
    std::size_t length_ = 0;
};

} // namespace Platform
