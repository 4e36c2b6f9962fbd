/*
 * Shows message boxes through the responder; AfxMessageBox adds the active window as owner and the
 * program's name as caption. Once the program is ending, nothing is shown and CautiousAnswer
 * replies instead.
 */
#include "platform/ui/MessageBox.h"

#include "platform/ui/FrameworkInternals.h"
#include "platform/ui/Responder.h"
#include "platform/ui/WinApp.h"

int AfxMessageBox(const std::string& text, UINT type)
{
    return MessageBox(UiInternal::ActiveWindow(), text, AfxGetAppName(), type);
}

namespace {

// The answer that changes nothing, for a box asked while the program ends.
int CautiousAnswer(UINT type)
{
    // The mask leaves the button set, so icon flags do not matter.
    switch (type & MB_TYPEMASK) {
    case MB_OK:
        return IDOK;
    case MB_YESNO:
        return IDNO;
    default:
        return IDCANCEL;
    }
}

} // namespace

int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type)
{
    if (UiInternal::EndRequested())
        return CautiousAnswer(type);
    return GetResponder().MessageBox(MessageBoxRequest{owner, text, caption, type});
}
