/*
 * Puts the caller's subject before a fixed ending in a message box.
 */
#include "manager/ui/NotYetThere.h"

#include <string>

#include "platform/ui/Wnd.h"

void TellNotYetThere(CWnd& page, const char* what)
{
    page.MessageBox(std::string(what) + " is not available in this version yet.", "Quillon", MB_OK | MB_ICONINFORMATION);
}
