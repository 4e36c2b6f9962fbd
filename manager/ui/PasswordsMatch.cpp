/*
 * Two password edits match when their lengths and bytes are equal; a mismatch is reported here, so
 * callers only need to stop.
 */
#include "manager/ui/PasswordsMatch.h"

#include <cstring>

#include "manager/ui/EditPassword.h"
#include "platform/ui/MessageBox.h"

bool PasswordsMatch(const CWnd& dialog, int passwordId, int confirmId)
{
    bool same = EditPassword::NarrowLength(dialog, passwordId) == EditPassword::NarrowLength(dialog, confirmId);
    if (same) {
        const EditPassword password(dialog, passwordId);
        const EditPassword confirm(dialog, confirmId);
        // Lengths are compared again on the blocks actually read, so memcmp stays within both.
        same = password.length() == confirm.length() &&
               std::memcmp(password.data(), confirm.data(), password.length()) == 0;
    }
    if (!same)
        AfxMessageBox(PASSWORDS_DO_NOT_MATCH, MB_OK | MB_ICONERROR);
    return same;
}
