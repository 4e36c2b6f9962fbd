// A picture of a window as it is drawn on the display, saved as PNG. The window is shown,
// raised and given the chance to paint first. Throws std::runtime_error when it cannot.
#pragma once
#include <string>

class wxWindow;

void SaveWindowShot(wxWindow* window, const std::string& pngPath);
