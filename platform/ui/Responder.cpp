// The default responder: the toolkit's own message boxes and file choosers.
#include "platform/ui/Responder.h"

#include <dlfcn.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include "platform/ui/FrameworkInternals.h"
#include "platform/ui/RecentDocuments.h"

namespace {

// Translates the Windows-style requests into wx dialogs and the wx answers back into IDOK, IDYES
// and so on, or into a path.
class ToolkitResponder : public Responder {
public:
    int MessageBox(const MessageBoxRequest& request) override
    {
        long style = 0;
        switch (request.type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            style = wxOK | wxCANCEL;
            break;
        case MB_YESNO:
            style = wxYES_NO;
            break;
        case MB_YESNOCANCEL:
            style = wxYES_NO | wxCANCEL;
            break;
        // wx has no Retry button, so this is an OK/Cancel box whose OK is relabelled below and
        // reported as IDRETRY.
        case MB_RETRYCANCEL:
            style = wxOK | wxCANCEL;
            break;
        // Other button sets, MB_OK among them, get a single OK button.
        default:
            style = wxOK;
            break;
        }
        switch (request.type & MB_ICONMASK) {
        case MB_ICONERROR:
            style |= wxICON_ERROR;
            break;
        case MB_ICONQUESTION:
            style |= wxICON_QUESTION;
            break;
        case MB_ICONWARNING:
            style |= wxICON_WARNING;
            break;
        case MB_ICONINFORMATION:
            style |= wxICON_INFORMATION;
            break;
        default:
            break;
        }
        // The second button is Cancel in an OK/Cancel box and No in the Yes/No boxes, and wx has a
        // separate flag for each.
        if ((request.type & MB_DEFMASK) == MB_DEFBUTTON2)
            style |= (request.type & MB_TYPEMASK) == MB_OKCANCEL ? wxCANCEL_DEFAULT : wxNO_DEFAULT;
        wxMessageDialog box(request.owner, wxString::FromUTF8(request.text.c_str()),
                            wxString::FromUTF8(request.caption.c_str()), style);
        if ((request.type & MB_TYPEMASK) == MB_RETRYCANCEL)
            box.SetOKCancelLabels("&Retry", "Cancel");
        // The toolkit's box runs a loop of GTK's own, which only a response ends.
        UiInternal::NativeLoop loop([&box] {
            using Respond = void (*)(void*, int);
            // Looked up once, at the first use; when GTK does not provide it, the callback does
            // nothing.
            static const auto respond = reinterpret_cast<Respond>(dlsym(RTLD_DEFAULT, "gtk_dialog_response"));
            constexpr int GTK_RESPONSE_DELETE_EVENT = -4;
            if (respond && box.GetHandle())
                respond(box.GetHandle(), GTK_RESPONSE_DELETE_EVENT);
        });
        switch (box.ShowModal()) {
        case wxID_YES:
            return IDYES;
        case wxID_NO:
            return IDNO;
        case wxID_CANCEL:
            return IDCANCEL;
        // Reached for wxID_OK, which stands for Retry in a box with Retry and Cancel.
        default:
            return (request.type & MB_TYPEMASK) == MB_RETRYCANCEL ? IDRETRY : IDOK;
        }
    }

    std::optional<std::string> FileDialog(const FileDialogRequest& request) override
    {
        // wx expects names and patterns in one string separated by bars: ("Images", "*.img") and
        // ("All", "*") become "Images|*.img|All|*".
        wxString wildcard;
        for (const auto& [name, pattern] : request.filters) {
            if (!wildcard.empty())
                wildcard += "|";
            wildcard += wxString::FromUTF8(name.c_str()) + "|" + wxString::FromUTF8(pattern.c_str());
        }
        if (wildcard.empty())
            wildcard = wxFileSelectorDefaultWildcardStr;
        long style = request.open ? wxFD_OPEN : wxFD_SAVE;
        // Each of the two flags counts in one direction only: a file must exist to be opened, and
        // the overwrite question belongs to saving.
        if (request.open && (request.flags & 0x1000))
            style |= wxFD_FILE_MUST_EXIST; // OFN_FILEMUSTEXIST
        if (!request.open && (request.flags & 0x2))
            style |= wxFD_OVERWRITE_PROMPT; // OFN_OVERWRITEPROMPT
        wxFileDialog dialog(request.owner, wxString::FromUTF8(request.title.c_str()),
                            wxString::FromUTF8(request.initialFolder.c_str()),
                            wxString::FromUTF8(request.initialFile.c_str()), wildcard, style);
        // The chooser would add the file to the recent documents itself; CFileDialog decides that.
        RecentDocumentsPaused paused;
        // Declared after dialog and so destroyed before it, which keeps the captured reference
        // valid. EndModal may only be called while the dialog is modal, hence the test.
        UiInternal::NativeLoop loop([&dialog] {
            if (dialog.IsModal())
                dialog.EndModal(wxID_CANCEL);
        });
        // Both returns also end paused, which restores the toolkit's setting.
        if (dialog.ShowModal() != wxID_OK)
            return std::nullopt;
        return dialog.GetPath().utf8_string();
    }
};

ToolkitResponder toolkitResponder;
// Null stands for toolkitResponder, so SetResponder can return null when the default was in force,
// and passing that value back restores it.
Responder* current = nullptr;

} // namespace

Responder& GetResponder() { return current ? *current : toolkitResponder; }

// Takes no ownership; a caller that installs a responder for a while passes the returned pointer
// back before its own is destroyed.
Responder* SetResponder(Responder* responder)
{
    Responder* previous = current;
    current = responder;
    return previous;
}
