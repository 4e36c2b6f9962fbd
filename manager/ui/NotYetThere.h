// What the buttons whose windows are still to come say when they are pressed.
#pragma once

class CWnd;

// The mount wizard, the create wizard and the favourite's mount dialog: a message box owned by
// the page that tells the user the window is not there yet.
void TellNotYetThere(CWnd& page, const char* what);
