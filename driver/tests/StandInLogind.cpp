/*
 * Plays the login manager's part on a test's bus, from one thread that owns the connection once it
 * runs. The constructor connects, publishes the object and claims the name before starting that
 * thread; on failure it records the problem and starts none. Calls from the test change shared
 * state under the mutex or queue closures, and an eventfd wakes the thread to run them, because an
 * sd-bus connection must not be used from two threads at once. Each turn of the loop answers bus
 * calls, polls, handles released locks, then runs the queued work and flushes it out.
 */
#include "StandInLogind.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cstring>

namespace DriverTest {

namespace {

constexpr char PATH[] = "/org/freedesktop/login1";
constexpr char MANAGER[] = "org.freedesktop.login1.Manager";

const sd_bus_vtable MANAGER_VTABLE[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Inhibit", "ssss", "h", &StandInLogind::Inhibit, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("ListSessions", "", "a(susso)", &StandInLogind::ListSessions, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
    SD_BUS_SIGNAL("SessionRemoved", "so", 0),
    SD_BUS_VTABLE_END,
};

} // namespace

StandInLogind::StandInLogind(const std::string& address)
{
    int r = sd_bus_new(&bus_);
    if (r >= 0)
        r = sd_bus_set_address(bus_, address.c_str());
    if (r >= 0)
        r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0)
        r = sd_bus_start(bus_);
    // The object is registered before the name is requested, so whoever sees the name appear can
    // already call its methods.
    if (r >= 0)
        r = sd_bus_add_object_vtable(bus_, &slot_, PATH, MANAGER, MANAGER_VTABLE, this);
    if (r >= 0)
        r = sd_bus_request_name(bus_, "org.freedesktop.login1", 0);
    if (r < 0) {
        problem_ = std::string("the stand-in logind cannot serve on the bus: ") + std::strerror(-r);
        return;
    }
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Serve(); });
}

StandInLogind::~StandInLogind()
{
    // Not joinable when the constructor gave up early. Otherwise the thread must end first, since
    // it uses the descriptors and the bus freed below.
    if (thread_.joinable()) {
        stopping_ = true;
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        thread_.join();
    }
    for (int end : lockEnds_)
        ::close(end);
    if (wake_ >= 0)
        ::close(wake_);
    sd_bus_slot_unref(slot_);
    if (bus_)
        sd_bus_flush_close_unref(bus_);
}

void StandInLogind::OnRelease(std::function<void()> action)
{
    std::lock_guard lock(mutex_);
    onRelease_ = std::move(action);
}

void StandInLogind::SetSessions(std::vector<StandInSession> sessions)
{
    std::lock_guard lock(mutex_);
    sessions_ = std::move(sessions);
}

void StandInLogind::EmitPrepareForSleep(bool start)
{
    Post([this, start] { sd_bus_emit_signal(bus_, PATH, MANAGER, "PrepareForSleep", "b", int(start)); });
}

void StandInLogind::EndSession(const std::string& id)
{
    {
        // The session leaves the list before the signal is queued, so a client that answers
        // SessionRemoved with ListSessions no longer finds it.
        std::lock_guard lock(mutex_);
        std::erase_if(sessions_, [&](const StandInSession& session) { return session.id == id; });
    }
    Post([this, id] {
        const std::string path = std::string(PATH) + "/session/_" + id;
        sd_bus_emit_signal(bus_, PATH, MANAGER, "SessionRemoved", "so", id.c_str(), path.c_str());
    });
}

void StandInLogind::Post(std::function<void()> work)
{
    {
        std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

int StandInLogind::Inhibit(sd_bus_message* message, void* self, sd_bus_error*)
{
    auto* logind = static_cast<StandInLogind*>(self);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return -errno;
    // With the local write end closed next, the caller ends up holding the last one, and its close
    // is what raises POLLHUP on the read end.
    const int r = sd_bus_reply_method_return(message, "h", ends[1]); // sends a copy
    ::close(ends[1]);
    if (r < 0) {
        ::close(ends[0]);
        return r;
    }
    logind->lockEnds_.push_back(ends[0]);
    ++logind->locksTaken_;
    return r;
}

int StandInLogind::ListSessions(sd_bus_message* message, void* self, sd_bus_error*)
{
    auto* logind = static_cast<StandInLogind*>(self);
    std::vector<StandInSession> sessions;
    {
        std::lock_guard lock(logind->mutex_);
        sessions = logind->sessions_;
    }
    sd_bus_message* reply = nullptr;
    int r = sd_bus_message_new_method_return(message, &reply);
    // The first negative result skips the remaining steps and is returned to sd-bus as the
    // handler's failure.
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "(susso)");
    for (const StandInSession& session : sessions) {
        // Same form as in EndSession: id "c1" gives "/org/freedesktop/login1/session/_c1".
        const std::string path = std::string(PATH) + "/session/_" + session.id;
        if (r >= 0)
            r = sd_bus_message_append(reply, "(susso)", session.id.c_str(), std::uint32_t(session.uid),
                                      session.user.c_str(), "seat0", path.c_str());
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_send(nullptr, reply, nullptr);
    sd_bus_message_unref(reply);
    ++logind->sessionQueries_;
    return r;
}

void StandInLogind::Serve()
{
    while (!stopping_) {
        while (sd_bus_process(bus_, nullptr) > 0) {}
        std::vector<pollfd> waits{{sd_bus_get_fd(bus_), short(sd_bus_get_events(bus_)), 0}, {wake_, POLLIN, 0}};
        for (int end : lockEnds_)
            waits.push_back({end, 0, 0}); // a pipe's read end reports POLLHUP once the write end is closed
        ::poll(waits.data(), waits.size(), 100);
        // Entries 0 and 1 are the bus and the eventfd; locks start at 2. The loop walks a copy, so
        // erasing from lockEnds_ does not shift it.
        for (std::size_t i = 2; i < waits.size(); ++i) {
            if (!(waits[i].revents & POLLHUP))
                continue;
            std::function<void()> action;
            {
                // Copied so that it runs without the mutex, which it may need itself through the
                // setters or Post.
                std::lock_guard lock(mutex_);
                action = onRelease_;
            }
            if (action)
                action();
            ::close(waits[i].fd);
            std::erase(lockEnds_, waits[i].fd);
            // Counted after the action, so a test that sees the new count knows the action has
            // finished.
            ++locksReleased_;
        }
        // One read resets the counter however many posts were made. It comes before the swap, so
        // work posted in between causes at worst an idle wake-up, not a missed item.
        if (waits[1].revents & POLLIN) {
            std::uint64_t count;
            (void)!::read(wake_, &count, sizeof count);
        }
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(mutex_);
            work.swap(work_);
        }
        for (auto& item : work)
            item();
        sd_bus_flush(bus_);
    }
}

} // namespace DriverTest
