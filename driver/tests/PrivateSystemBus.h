// A real dbus-daemon of the test's own, with a configuration that lets root do anything on it,
// listening in a folder of the test; its address is what DBUS_SYSTEM_BUS_ADDRESS names for the
// driver. Stopped with the object.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "testing/VolumeTools.h"

namespace DriverTest {

class PrivateSystemBus {
public:
    explicit PrivateSystemBus(const std::filesystem::path& folder) : socket_(folder / "system_bus_socket")
    {
        const std::string program = FindProgram("dbus-daemon");
        if (program.empty()) {
            problem_ = "dbus-daemon is not installed";
            return;
        }
        const std::filesystem::path config = folder / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                 " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig>\n"
                                 "  <type>system</type>\n"
                                 "  <listen>unix:path="
                              << socket_.string()
                              << "</listen>\n"
                                 "  <auth>EXTERNAL</auth>\n"
                                 "  <policy context=\"default\">\n"
                                 "    <allow user=\"*\"/>\n"
                                 "    <allow own=\"*\"/>\n"
                                 "    <allow send_destination=\"*\"/>\n"
                                 "    <allow receive_sender=\"*\"/>\n"
                                 "  </policy>\n"
                                 "</busconfig>\n";
        const std::string configArgument = "--config-file=" + config.string();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(configArgument.c_str()),
                        const_cast<char*>("--nofork"), const_cast<char*>("--nopidfile"), nullptr};
        // Its complaints (no higher descriptor limit in a container) go to a file of the test.
        const std::string log = (folder / "bus.log").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const int spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            problem_ = "dbus-daemon does not start";
            return;
        }
        for (int attempt = 0; attempt < 1000 && !std::filesystem::exists(socket_); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!std::filesystem::exists(socket_))
            problem_ = "dbus-daemon made no socket";
    }
    ~PrivateSystemBus()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // Why the bus is not there; empty when it is.
    const std::string& Problem() const { return problem_; }
    std::string Address() const { return "unix:path=" + socket_.string(); }

private:
    std::filesystem::path socket_;
    pid_t pid_ = -1;
    std::string problem_;
};

} // namespace DriverTest
