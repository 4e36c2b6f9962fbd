// Message boxes, all through the responder (Responder.h).
#pragma once
#include <string>
#include "platform/ui/WinTypes.h"

// Owned by the application's active window (the innermost modal dialog, else the main window),
// captioned with the application's name. Returns IDOK, IDYES, IDNO, ...
int AfxMessageBox(const std::string& text, UINT type = MB_OK);
// owner null: a box without owner.
int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type);
