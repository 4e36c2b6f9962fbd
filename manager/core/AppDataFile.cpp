/*
 * Opens, replaces and renames single files, working relative to a descriptor of the containing
 * folder, so that every step of one call acts on the same folder even if its path changes
 * meanwhile. Replacement fills a temporary file, sets its owner, syncs it and only then renames it
 * over the target. Files created here pass through GiveToInvokingUser, which takes the owner from
 * the sudo environment and the folder's own owner. Failing paths keep the errno of the first
 * failed step across their cleanup.
 */
#include "manager/core/AppDataFile.h"
#include "platform/system/ScopedFd.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

using Platform::ScopedFd;

// The folder that holds path, opened without following a link at its own name.
int OpenFolder(const std::filesystem::path& path)
{
    const std::filesystem::path folder = path.parent_path();
    // A bare name such as "random.seed" has an empty parent path, which stands for the current
    // folder.
    return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

std::optional<unsigned long> NumberFromEnvironment(const char* name)
{
    const char* text = std::getenv(name);
    // strtoul would accept leading blanks and a sign, turning "-1" into a huge number, so the
    // first character must be a digit; this also turns away an empty value.
    if (text == nullptr || *text < '0' || *text > '9')
        return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    // The limit leaves out 0xFFFFFFFF, which as an id tells fchown to leave the owner unchanged.
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFEul)
        return std::nullopt;
    return value;
}

struct Owner {
    uid_t uid;
    gid_t gid;
};

// The sudo user, when root works for that user in a folder of theirs.
std::optional<Owner> InvokingUserFor(int folderFd)
{
    if (::geteuid() != 0)
        return std::nullopt;
    const std::optional<unsigned long> uid = NumberFromEnvironment("SUDO_UID");
    if (!uid || *uid == 0)
        return std::nullopt;
    struct stat folder {};
    if (::fstat(folderFd, &folder) != 0 || folder.st_uid != static_cast<uid_t>(*uid))
        return std::nullopt;
    const std::optional<unsigned long> gid = NumberFromEnvironment("SUDO_GID");
    // Without a usable SUDO_GID, the file takes the group of its folder.
    return Owner{static_cast<uid_t>(*uid), gid ? static_cast<gid_t>(*gid) : folder.st_gid};
}

bool WriteAll(int fd, const void* data, std::size_t length)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // A write may take fewer bytes than asked: if 4 of 10 are taken, the next round offers the
    // remaining 6. A length of zero succeeds without any write.
    while (length > 0) {
        const ssize_t written = ::write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
    return true;
}

// A fresh name beside `name`, made as mkstemp makes its names (which name it is matters little:
// it is created exclusively).
std::string TemporaryName(const std::string& name)
{
    static constexpr char LETTERS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::uint8_t random[6] = {};
    [[maybe_unused]] const ssize_t got = ::getrandom(random, sizeof random, GRND_NONBLOCK);
    std::string temporary = name + ".";
    // The array's closing NUL is not counted, leaving 62 characters: a byte of 65 gives index 3,
    // "D".
    for (const std::uint8_t r : random)
        temporary += LETTERS[r % (sizeof LETTERS - 1)];
    return temporary;
}

} // namespace

bool GiveToInvokingUser(int fd, int folderFd)
{
    const std::optional<Owner> owner = InvokingUserFor(folderFd);
    return !owner || ::fchown(fd, owner->uid, owner->gid) == 0;
}

int OpenAppDataFileForReading(const std::filesystem::path& path, bool createMissing)
{
    const ScopedFd folder(OpenFolder(path));
    if (folder.Get() < 0)
        return -1;
    const std::string name = path.filename().string();
    if (createMissing) {
        // Exclusive creation never follows a link: a link at the name, even a dangling one, exists.
        ScopedFd created(
            ::openat(folder.Get(), name.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (created.Get() >= 0) {
            if (GiveToInvokingUser(created.Get(), folder.Get()))
                return created.Release();
            // unlinkat may overwrite errno, and the caller needs the reason the handover failed.
            const int error = errno;
            ::unlinkat(folder.Get(), name.c_str(), 0);
            errno = error;
            return -1;
        }
        // An existing name is the ordinary case and falls through to the plain open below.
        if (errno != EEXIST)
            return -1;
    }
    // Not blocking: a FIFO planted at the name must not stall the manager before it is refused.
    ScopedFd file(::openat(folder.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0)
        return -1;
    struct stat info {};
    // The check looks at the opened descriptor, not the name, so it holds for the very file that
    // is returned.
    if (::fstat(file.Get(), &info) != 0)
        return -1;
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return file.Release();
}

bool ReplaceAppDataFile(const std::filesystem::path& path, const void* data, std::size_t length)
{
    const ScopedFd folder(OpenFolder(path));
    if (folder.Get() < 0)
        return false;
    const std::string name = path.filename().string();
    std::string temporary;
    int fd = -1;
    // Only a name already taken leads to another try; after 100 of those the call fails with
    // EEXIST.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = TemporaryName(name);
        fd = ::openat(folder.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    // The chain stops at its first failure, so errno then belongs to that step. The owner is set
    // before the rename, so the final name never shows a file still waiting for its handover.
    bool ok = WriteAll(fd, data, length) && GiveToInvokingUser(fd, folder.Get()) && ::fsync(fd) == 0;
    int error = errno;
    // A failed close also counts as a failed write, but does not replace an earlier error.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::renameat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlinkat(folder.Get(), temporary.c_str(), 0);
        errno = error;
        return false;
    }
    ::fsync(folder.Get()); // the rename itself, durably
    return true;
}

bool RenameAppDataFile(const std::filesystem::path& path, const std::string& newName)
{
    const ScopedFd folder(OpenFolder(path));
    // RENAME_NOREPLACE makes the test for a taken name and the rename one atomic step, so a file
    // appearing in between cannot be overwritten.
    return folder.Get() >= 0 &&
           ::renameat2(folder.Get(), path.filename().c_str(), folder.Get(), newName.c_str(), RENAME_NOREPLACE) == 0;
}
