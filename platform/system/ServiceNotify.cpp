/*
 * Sends a state text as one datagram to the Unix socket named in the environment, without waiting
 * for an answer.
 */
#include "platform/system/ServiceNotify.h"

#include "platform/system/ScopedFd.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

namespace Platform {

bool ServiceNotifySocketGiven() noexcept
{
    const char* name = std::getenv("NOTIFY_SOCKET");
    return name && (name[0] == '/' || name[0] == '@');
}

bool NotifyServiceManager(const char* state) noexcept
{
    if (!ServiceNotifySocketGiven())
        return false;
    const char* name = std::getenv("NOTIFY_SOCKET");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(name);
    // A name that fills sun_path is refused, so a path keeps a terminating zero from the cleared
    // address.
    if (length >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, name, length);
    if (name[0] == '@')
        address.sun_path[0] = '\0'; // an abstract name
    // The exact length matters for abstract names, where trailing zeros would count as part of the
    // name: "@foo" gives the offset plus 4.
    const auto addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
    const ScopedFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.Get() < 0)
        return false;
    const std::size_t size = std::strlen(state);
    return ::sendto(fd.Get(), state, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), addressLength) ==
           static_cast<ssize_t>(size);
}

} // namespace Platform
