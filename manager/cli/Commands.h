// The commands of tollgate-cli. Each one gathers its inputs (passwords through PasswordPrompt),
// calls the manager core's operation for it and prints the outcome. Failures leave as exceptions
// carrying the system's own texts; main turns them into exit status 1.
#pragma once
#include "manager/cli/CommandLine.h"

// Runs the command; returns the exit status (0 on success).
int RunCommand(const Command& command);
