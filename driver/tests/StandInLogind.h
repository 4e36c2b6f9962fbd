// A stand-in for systemd-logind on a test's own bus, served by a thread: it owns the name
// org.freedesktop.login1, answers Inhibit with the write end of a pipe and notices when the
// caller closes it (the lock released), answers ListSessions from a list the test keeps, and
// emits PrepareForSleep and SessionRemoved when the test asks.
#pragma once
#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace DriverTest {

struct StandInSession {
    std::string id;
    uid_t uid = 0;
    std::string user;
};

class StandInLogind {
public:
    // Connects to the bus at the address and claims the name; Problem() says why not.
    explicit StandInLogind(const std::string& address);
    ~StandInLogind();
    StandInLogind(const StandInLogind&) = delete;
    StandInLogind& operator=(const StandInLogind&) = delete;

    const std::string& Problem() const { return problem_; }

    // Runs in the stand-in's thread the moment a delay lock is released, before anything else
    // happens on the bus: what the test wants to know at that moment.
    void OnRelease(std::function<void()> action);

    void SetSessions(std::vector<StandInSession> sessions);
    void EmitPrepareForSleep(bool start);
    // Forgets the session, then says that it was removed.
    void EndSession(const std::string& id);

    int LocksTaken() const { return locksTaken_; }
    int LocksReleased() const { return locksReleased_; }
    int SessionQueries() const { return sessionQueries_; }

    // The bus methods (sd-bus handlers).
    static int Inhibit(sd_bus_message* message, void* self, sd_bus_error*);
    static int ListSessions(sd_bus_message* message, void* self, sd_bus_error*);

private:
    void Serve();
    void Post(std::function<void()> work);

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    std::string problem_;
    int wake_ = -1;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> locksTaken_{0};
    std::atomic<int> locksReleased_{0};
    std::atomic<int> sessionQueries_{0};

    std::mutex mutex_; // what follows
    std::vector<std::function<void()>> work_;
    std::vector<StandInSession> sessions_;
    std::function<void()> onRelease_;
    std::vector<int> lockEnds_; // the read ends of the locks given out and not released (the thread's)
};

} // namespace DriverTest
