// What both managers say when the driver's service is missing, stopped or failing, each in one
// sentence with the command that mends it. Only root registers and starts services, so a user
// is given the command with sudo; the service tool and the driver are named by their full paths
// where they are found beside this program (installed side by side, or in the build tree).
#pragma once
#include <string>

// Whether the service "Quillon40" is registered.
bool DriverServiceRegistered();

// "The driver service is not registered: run [sudo ]keelson /REG Quillon40 DRIVER".
std::string ServiceNotRegisteredMessage();
// "The driver service Quillon40 is not running: start it with sudo KEELSON /RUN Quillon40".
std::string ServiceNotRunningMessage();
// "The driver service Quillon40 did not start; see" its log, for root, who started it.
std::string ServiceDidNotStartMessage();
