// The check of a new password against its confirmation, shared by the create wizard's password
// page and the change-password dialog.
#pragma once

class CWnd;

inline constexpr char PASSWORDS_DO_NOT_MATCH[] = "Passwords does not match";

// Compares the 8-bit texts of the two password edits of dialog (lengths first, then the bytes,
// read into locked blocks that are zeroed afterwards). When they differ, tells the user
// "Passwords does not match" (error icon) and returns false.
bool PasswordsMatch(const CWnd& dialog, int passwordId = 1008, int confirmId = 1023);
