// Ending the program from outside its windows: a termination signal (SIGTERM, SIGHUP, SIGINT),
// or the program itself. Every open dialog ends as if cancelled, the innermost first, a message
// box or file dialog asked for meanwhile is not shown and gets its cautious answer, and the main
// window ends last; so the program leaves InitInstance and main() the normal way and every
// destructor runs. A second signal of the same kind ends the process at once, as without this.
#pragma once

// Starts the ending; from a handler or any code of the user-interface thread.
void AfxRequestEnd();
// True once the ending has started.
bool AfxEndRequested();

// Catches the termination signals while the toolkit runs (AfxWinInit and AfxWinTerm do this):
// the handler only writes to a pipe, which the toolkit's loops watch and which then calls
// AfxRequestEnd on the user-interface thread. False when the pipe or the watch cannot be made.
bool InstallEndSignals();
void RemoveEndSignals();
