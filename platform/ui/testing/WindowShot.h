// A picture of a window as it is drawn on the display, saved as PNG. The window is shown,
// raised and given the chance to paint first. Throws std::runtime_error when it cannot.
#pragma once
#include <string>

class wxWindow;

void SaveWindowShot(wxWindow* window, const std::string& pngPath);

// The same for a display without a window manager, as the README's pictures are made: nobody
// gives the window the keyboard focus (an unfocused window is drawn greyed) and it is drawn as the
// active one only while the pointer is over it, so both are done here; then the theme's fades into
// new states (enabled, checked) are waited out before the picture.
void SaveSettledWindowShot(wxWindow* window, const std::string& pngPath);

// The same for a window of the toolkit's own that has no wx window, such as the message box GTK
// draws: gtkWindow is its GtkWidget, pictured whole once the server shows it.
void SaveNativeWindowShot(void* gtkWindow, const std::string& pngPath);
