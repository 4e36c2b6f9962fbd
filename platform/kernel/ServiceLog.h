// The driver's log: one line per message, each with its level, and where it goes.
//
// - To the journal, when standard error is the journal's stream (systemd names it in
//   JOURNAL_STREAM): each line begins with its syslog priority ("<3>" error, "<4>" warning, "<6>"
//   information, "<7>" debugging) and carries no time stamp of its own; the journal stamps it.
// - To a log file (LogFile.h), rotated by size: each line begins with the local time in ISO 8601
//   to the millisecond with the zone's offset, then the level ("2026-01-31T14:05:09.042+01:00
//   info: ...").
// - Until either is chosen: standard error, stamped as in a file.
//
// Control characters of a message (a path may hold a line end) are written as \xNN, so a message
// is always exactly one line; the line ends that begin or end a message are dropped. Nothing
// secret is ever passed here.
#pragma once
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "platform/kernel/LogFile.h"

namespace Kernel {

enum class LogLevel : int { Error = 3, Warning = 4, Info = 6, Debug = 7 };

// True when standard error is the journal's stream: JOURNAL_STREAM holds its device and inode.
bool StandardErrorIsJournal();

void LogToJournal();
void LogToStandardError();
// Opens the file and sends the log there; false (the log left where it was) when it cannot be
// opened, with the reason of a refused state tree in problem.
bool LogToFile(const LogFile::Options& options, std::string& problem);

void LogMessage(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogMessageV(LogLevel level, const char* format, std::va_list args) __attribute__((format(printf, 2, 0)));

// A time in ISO 8601, local time to the millisecond with the zone's offset.
std::string LogTimeStamp(std::chrono::system_clock::time_point time);

// Who a uid is, for a log line: "uid 1000 (alice)", or "uid 1000" without a user of that uid.
std::string DescribeUser(std::uint32_t uid);

} // namespace Kernel
