// The exit statuses of tollgate-cli, one per cause a script may want to tell apart, and the
// failure that carries one together with the plain sentence a user needs before the system's text.
#pragma once
#include <exception>
#include <stdexcept>
#include <string>

namespace ExitStatus {
inline constexpr int Success = 0;
inline constexpr int Failure = 1;       // anything not listed below
inline constexpr int Usage = 2;         // bad command line
inline constexpr int WrongPassword = 3; // the password and key files do not open the header
inline constexpr int DamagedHeader = 3; // the header is cut short or names what no disk is served from
inline constexpr int NotFound = 4;      // image, key file, backup, favourite or mounted disk not there
inline constexpr int Busy = 5;          // volume, drive letter, image or driver in use
inline constexpr int NoDriver = 6;      // the driver service is not registered or does not start
inline constexpr int NoPermission = 7;  // not root, or the system refused access
inline constexpr int Declined = 8;      // the user answered no, or a script did not confirm
inline constexpr int SignalBase = 128;  // + the signal's number: 130 for Ctrl-C (SIGINT)
} // namespace ExitStatus

// A failure that knows its exit status. Its text is the sentence for the user, followed on the
// next line by the system's text of the error when there is one.
class CommandFailure : public std::runtime_error {
public:
    CommandFailure(int status, const std::string& sentence, const std::string& systemText = {});
    int Status() const noexcept { return status_; }

private:
    int status_;
};

// The exit status for a failure that left a command: a CommandFailure's own; "Wrong password";
// a system error by its code (not found, busy, no permission); an interrupt by its signal.
int ExitStatusOf(const std::exception& error);
