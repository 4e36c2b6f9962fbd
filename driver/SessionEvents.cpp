/*
 * Dismounts disks before the machine sleeps and after their owner's last session has ended,
 * following the signals of systemd-logind. One thread owns the bus connection: it opens it,
 * subscribes, and then serves it until an eventfd tells it to stop, with the signal handlers
 * running on that same thread. A delay lock taken from logind holds the sleep back while the disks
 * are dismounted; it is released afterwards and taken again on waking. The disk table is used
 * under g_tableMutex, which is not held while logind is asked for its sessions.
 */
#include "driver/SessionEvents.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "driver/DiskExtension.h"
#include "driver/Driver.h"
#include "platform/system/ScopedFd.h"

namespace Quillon {

namespace {

constexpr char LOGIND[] = "org.freedesktop.login1";
constexpr char LOGIND_PATH[] = "/org/freedesktop/login1";
constexpr char LOGIND_MANAGER[] = "org.freedesktop.login1.Manager";

// Built, used and destroyed on one thread, since an sd-bus connection must not be shared between
// threads without locking. Its address is handed to the signal subscriptions, so the object must
// not move while the bus is open.
class SessionEvents {
public:
    explicit SessionEvents(const DaemonSettings& settings) : settings_(settings) {}
    ~SessionEvents()
    {
        // bus_ is still null when Open gave up before connecting. The sleep lock is closed by its
        // own destructor after this.
        if (bus_)
            sd_bus_flush_close_unref(bus_);
    }

    // Connects and subscribes; false (logged) when there is no bus or no logind.
    bool Open();
    // Serves the bus until the stop descriptor is readable.
    void Serve(int stop);

private:
    static int OnPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error*);
    static int OnSessionRemoved(sd_bus_message* message, void* self, sd_bus_error*);
    // Whether the signal came from logind itself (anyone may send a signal on the bus).
    bool FromLogind(sd_bus_message* message);
    void TakeSleepLock();
    void BeforeSleep();
    void AfterSessionRemoved();
    // Uids of the users with a session; false when logind did not answer.
    bool UsersWithSessions(std::set<std::uint32_t>& users);

    DaemonSettings settings_;
    sd_bus* bus_ = nullptr;
    std::string logindOwner_;      // logind's unique name on the bus
    Platform::ScopedFd sleepLock_; // the delay lock's descriptor; closing it releases the lock
};

bool SessionEvents::Open()
{
    // With both settings off there is nothing to watch, so no connection is made and the thread
    // ends.
    if (!settings_.dismountBeforeSuspend && !settings_.dismountAtLogout) {
        Kernel::DbgPrint("\nQuillon: no dismount before suspend or at logout: both are off in the settings");
        return false;
    }
    int r = sd_bus_open_system(&bus_);
    if (r < 0) {
        Kernel::DbgPrint("\nQuillon: no system bus (%s): no dismount before suspend or at logout", std::strerror(-r));
        return false;
    }
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message* reply = nullptr;
    // Signals carry the sender's unique name and not the well-known one, so logind's unique name
    // is asked for here and compared in FromLogind.
    r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", &error, &reply, "s", LOGIND);
    const char* owner = nullptr;
    if (r >= 0)
        r = sd_bus_message_read(reply, "s", &owner);
    if (r < 0 || !owner) {
        Kernel::DbgPrint("\nQuillon: no systemd-logind on the system bus: no dismount before suspend or at logout");
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        return false;
    }
    // Copied before the reply is released, because `owner` points into it.
    logindOwner_ = owner;
    sd_bus_message_unref(reply);
    // No sender is given in the match, which is why the handlers check it themselves. With no slot
    // asked for, the subscription lasts as long as the connection.
    if (settings_.dismountBeforeSuspend)
        r = sd_bus_match_signal(bus_, nullptr, nullptr, LOGIND_PATH, LOGIND_MANAGER, "PrepareForSleep",
                                &OnPrepareForSleep, this);
    // r is still not negative when the first subscription was switched off, so this test stops
    // only after a real failure.
    if (r >= 0 && settings_.dismountAtLogout)
        r = sd_bus_match_signal(bus_, nullptr, nullptr, LOGIND_PATH, LOGIND_MANAGER, "SessionRemoved",
                                &OnSessionRemoved, this);
    if (r < 0) {
        Kernel::DbgPrint("\nQuillon: cannot watch systemd-logind (%s): no dismount before suspend or at logout",
                         std::strerror(-r));
        return false;
    }
    // Taken after subscribing, so that a sleep held back by the lock is also one whose signal
    // arrives here. Failing to get it is logged, but the watching goes on.
    if (settings_.dismountBeforeSuspend)
        TakeSleepLock();
    Kernel::DbgPrint("\nQuillon: watching systemd-logind: dismount before suspend %s, at logout %s",
                     settings_.dismountBeforeSuspend ? (settings_.forceDismountBeforeSuspend ? "forced" : "on") : "off",
                     settings_.dismountAtLogout ? "on" : "off");
    return true;
}

void SessionEvents::Serve(int stop)
{
    for (;;) {
        int r;
        // Runs until nothing is left to process: messages already read into the connection would
        // not make poll return. The signal handlers are called from in here, so a stop request
        // waits until they are done.
        do
            r = sd_bus_process(bus_, nullptr);
        while (r > 0);
        if (r < 0) {
            Kernel::DbgPrint(
                "\nQuillon: the system bus failed (%s): no dismount before suspend or at logout from now on",
                std::strerror(-r));
            return;
        }
        // Asked again in each round, because the events the connection waits for change with its
        // state.
        pollfd waits[2] = {{sd_bus_get_fd(bus_), short(sd_bus_get_events(bus_)), 0}, {stop, POLLIN, 0}};
        std::uint64_t timeout = 0;
        int milliseconds = -1;
        // sd-bus gives an absolute time on the monotonic clock in microseconds, while poll wants
        // milliseconds from now. Rounding up turns 1500 us into 2 ms; rounding down would wake too
        // early and spin. Without a timeout, -1 waits for as long as it takes.
        if (sd_bus_get_timeout(bus_, &timeout) > 0 && timeout != UINT64_MAX) {
            timespec now{};
            ::clock_gettime(CLOCK_MONOTONIC, &now);
            const std::uint64_t nowUs = std::uint64_t(now.tv_sec) * 1000000 + std::uint64_t(now.tv_nsec) / 1000;
            milliseconds = timeout > nowUs ? int((timeout - nowUs + 999) / 1000) : 0;
        }
        // An interrupted poll leaves revents at zero, so the loop simply goes round again.
        if (::poll(waits, 2, milliseconds) < 0 && errno != EINTR)
            return;
        // Any event counts, an error on the descriptor included, so that the thread cannot get
        // stuck on a broken one.
        if (waits[1].revents)
            return;
    }
}

bool SessionEvents::FromLogind(sd_bus_message* message)
{
    const char* sender = sd_bus_message_get_sender(message);
    if (!sender)
        return false;
    if (logindOwner_ == sender)
        return true;
    // logind may have been restarted under a new name.
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    // When the query fails the old name stays, and the comparison below fails again, so the signal
    // is ignored.
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetNameOwner", nullptr, &reply, "s", LOGIND) >= 0 &&
        sd_bus_message_read(reply, "s", &owner) >= 0 && owner)
        logindOwner_ = owner;
    sd_bus_message_unref(reply);
    return logindOwner_ == sender;
}

void SessionEvents::TakeSleepLock()
{
    // A lock still held is kept, so a repeated wake signal does not take a second one.
    if (sleepLock_.Get() >= 0)
        return;
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C compound literal
    sd_bus_message* reply = nullptr;
    int fd = -1;
    // The "delay" mode only postpones the sleep for a limited time; it does not forbid it.
    int r = sd_bus_call_method(bus_, LOGIND, LOGIND_PATH, LOGIND_MANAGER, "Inhibit", &error, &reply, "ssss", "sleep",
                               "Quillon", "Dismount the encrypted disks before sleeping", "delay");
    if (r >= 0)
        r = sd_bus_message_read(reply, "h", &fd);
    // The received descriptor is closed along with the reply, hence the duplicate. It is numbered
    // 3 or higher to stay clear of the standard streams, and close-on-exec, because a copy in a
    // child process would keep the lock held.
    if (r >= 0)
        sleepLock_ = Platform::ScopedFd(::fcntl(fd, F_DUPFD_CLOEXEC, 3)); // the reply owns its own
    // Covers a failed call and a failed duplicate alike; r tells which of the two error codes
    // applies.
    if (sleepLock_.Get() < 0)
        Kernel::DbgPrint("\nQuillon: systemd-logind gave no delay lock on sleep (%s): the disks may still be "
                         "mounted when the machine sleeps",
                         error.message ? error.message : std::strerror(r < 0 ? -r : errno));
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
}

int SessionEvents::OnPrepareForSleep(sd_bus_message* message, void* self, sd_bus_error*)
{
    auto* events = static_cast<SessionEvents*>(self);
    int start = 0;
    // The sender is checked before the content is read. Handlers return 0 even for an ignored
    // signal, since a negative value would count as an error.
    if (!events->FromLogind(message) || sd_bus_message_read(message, "b", &start) < 0)
        return 0;
    if (start) {
        events->BeforeSleep();
        // Has to follow BeforeSleep: closing the descriptor is what lets the sleep go ahead.
        events->sleepLock_ = Platform::ScopedFd(); // the machine may sleep now
    } else {
        events->TakeSleepLock(); // for the next time
    }
    return 0;
}

void SessionEvents::BeforeSleep()
{
    // Held over both passes, so that no disk is mounted or used through a control request in
    // between.
    std::lock_guard guard(g_tableMutex);
    unsigned dismounted = 0;
    unsigned stayed = 0;
    // Makes the outcome callback of one pass. `forced` is captured by value because it ends with
    // this call; the counters are shared by reference. With three disks, one of them in use, the
    // plain pass counts 2 dismounted and 1 stayed, and a successful forced pass brings dismounted
    // to 3.
    const auto report = [&](bool forced) {
        return [&, forced](std::uint32_t diskId, char letter, NTSTATUS status) {
            // Asks the table and not the status, because a disk whose final flush failed is gone
            // although the status is an error.
            if (!DiskTableFind(&g_driver.table, diskId)) {
                ++dismounted;
                if (forced)
                    Kernel::DbgPrint("\nQuillon: disk %u (%c:) was in use and was dismounted by force before sleeping",
                                     diskId, letter);
                return;
            }
            if (!forced)
                ++stayed;
            Kernel::DbgPrint("\nQuillon: disk %u (%c:) is in use (status 0x%08X) and stays mounted over the suspend%s",
                             diskId, letter, status,
                             !forced && settings_.forceDismountBeforeSuspend ? ": forcing it" : "");
        };
    };
    const auto every = [](const DiskExtension&) { return true; };
    DiskTableDismountEach(&g_driver.table, false, every, report(false));
    // The forced pass comes second and only if needed, so that disks not in use get a plain
    // dismount first.
    if (stayed && settings_.forceDismountBeforeSuspend)
        DiskTableDismountEach(&g_driver.table, true, every, report(true));
    Kernel::DbgPrint("\nQuillon: before sleeping: %u disks dismounted, %u mounted", dismounted,
                     g_driver.table.initialized ? g_driver.table.mounted : 0);
}

int SessionEvents::OnSessionRemoved(sd_bus_message* message, void* self, sd_bus_error*)
{
    auto* events = static_cast<SessionEvents*>(self);
    // The signal's content is not read: which session ended does not matter, since the full list
    // is asked for next.
    if (events->FromLogind(message))
        events->AfterSessionRemoved();
    return 0;
}

bool SessionEvents::UsersWithSessions(std::set<std::uint32_t>& users)
{
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, LOGIND, LOGIND_PATH, LOGIND_MANAGER, "ListSessions", nullptr, &reply, "");
    if (r >= 0)
        r = sd_bus_message_enter_container(reply, 'a', "(susso)");
    // r is positive for each entry, 0 at the end of the list and negative on an error. A list that
    // breaks off therefore returns false, and its missing users are not mistaken for users without
    // a session.
    while (r > 0) {
        const char *id, *name, *seat, *path;
        std::uint32_t uid = 0;
        r = sd_bus_message_read(reply, "(susso)", &id, &uid, &name, &seat, &path);
        // Only the uid is kept; the strings point into the reply and end with it.
        if (r > 0)
            users.insert(uid);
    }
    sd_bus_message_unref(reply);
    return r >= 0;
}

void SessionEvents::AfterSessionRemoved()
{
    // The owners of disks, root aside (its disks are not a desktop user's).
    std::set<std::uint32_t> owners;
    {
        std::lock_guard guard(g_tableMutex);
        for (std::uint32_t slot = 0; g_driver.table.initialized && slot < g_driver.table.capacity; ++slot)
            if (Kernel::DeviceObject* device = g_driver.table.slots[slot]; device && DiskExt(device)->ownerUid != 0)
                owners.insert(DiskExt(device)->ownerUid);
    }
    // Without such owners logind need not be asked at all.
    if (owners.empty())
        return;
    std::set<std::uint32_t> present; // asked without the table lock: the bus never holds up a request
    // No answer must not be read as "nobody is logged in", which would dismount the disks of
    // everyone.
    if (!UsersWithSessions(present)) {
        Kernel::DbgPrint(
            "\nQuillon: a session ended, but systemd-logind did not list the sessions: no disk dismounted");
        return;
    }
    // The table may have changed while it was unlocked, so only uids were carried over and the
    // disks are picked afresh from the table.
    std::lock_guard guard(g_tableMutex);
    // Looks at each owner, not just the user whose session ended, so disks that were in use at an
    // earlier logout get another try.
    for (const std::uint32_t uid : owners) {
        if (present.count(uid)) {
            Kernel::DbgPrint("\nQuillon: user %u still has a session: their disks stay mounted", uid);
            continue;
        }
        unsigned dismounted = 0;
        unsigned stayed = 0;
        // Not forced: a program of the user that outlives the session keeps its disk mounted.
        DiskTableDismountEach(
            &g_driver.table, false, [uid](const DiskExtension& extension) { return extension.ownerUid == uid; },
            [&](std::uint32_t diskId, char letter, NTSTATUS status) {
                if (!DiskTableFind(&g_driver.table, diskId)) {
                    ++dismounted;
                    return;
                }
                ++stayed;
                Kernel::DbgPrint("\nQuillon: disk %u (%c:) of user %u is in use (status 0x%08X) and stays mounted",
                                 diskId, letter, uid, status);
            });
        Kernel::DbgPrint("\nQuillon: user %u has no session left: %u of their disks dismounted, %u in use", uid,
                         dismounted, stayed);
    }
}

std::mutex g_mutex; // the thread and its stop descriptor
std::thread g_thread;
Platform::ScopedFd g_stop;

} // namespace

// Must be followed by StopSessionEvents before it is called again, since assigning to a thread
// that is still joinable ends the program.
void StartSessionEvents(const DaemonSettings& settings)
{
    std::lock_guard guard(g_mutex);
    g_stop = Platform::ScopedFd(::eventfd(0, EFD_CLOEXEC));
    // The thread gets the plain number and so never needs g_mutex, which the stop holds while
    // joining. The number stays valid because g_stop is closed only after the join.
    const int stop = g_stop.Get();
    // The settings are copied, as the caller's object may be gone before the thread reads them.
    // When Open fails the thread ends early but stays joinable, so the stop works the same.
    g_thread = std::thread([settings, stop] {
        SessionEvents events(settings);
        if (events.Open())
            events.Serve(stop);
    });
}

void StopSessionEvents()
{
    std::lock_guard guard(g_mutex);
    // Nothing was started, or it has been stopped already.
    if (!g_thread.joinable())
        return;
    // Must not be zero, which would leave the eventfd unreadable. Nobody reads the value back, so
    // a stop sent while the thread is still in Open is noticed at its first poll.
    const std::uint64_t one = 1;
    (void)!::write(g_stop.Get(), &one, sizeof one);
    // A dismount under way is finished first, so the caller must not hold g_tableMutex here.
    g_thread.join();
    g_stop = Platform::ScopedFd();
}

} // namespace Quillon
