#include "platform/ui/MessageBox.h"

#include "platform/ui/FrameworkInternals.h"
#include "platform/ui/Responder.h"
#include "platform/ui/WinApp.h"

int AfxMessageBox(const std::string& text, UINT type) {
    return MessageBox(UiInternal::ActiveWindow(), text, AfxGetAppName(), type);
}

int MessageBox(HWND owner, const std::string& text, const std::string& caption, UINT type) {
    return GetResponder().MessageBox(MessageBoxRequest{owner, text, caption, type});
}
