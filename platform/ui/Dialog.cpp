/*
 * Builds dialogs from templates as wx windows, either modal top-level windows or child pages. Both
 * ways bind the window first, then create the controls and then call OnInitDialog; DoModal goes on
 * to run the modal loop. Commands arrive in OnCommand, which leads IDOK and IDCANCEL to OnOK and
 * OnCancel, and these finish through EndDialog. Exceptions left pending by handlers are rethrown
 * at fixed points in DoModal, and its cleanup runs on every way out once the dialog has been
 * pushed.
 */
#include "platform/ui/Dialog.h"

#include <algorithm>
#include <stdexcept>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/weakref.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/toplevel.h>
#include "platform/ui/FrameworkInternals.h"
#include "platform/ui/ModalHook.h"
#include "platform/ui/WinApp.h"

namespace {

long DialogStyle(DWORD style)
{
    long result = 0;
    // WS_CAPTION consists of two bits, one of them WS_BORDER, so the whole mask is compared; a
    // plain bit test would give a caption to a window that only has a border.
    if ((style & WS_CAPTION) == WS_CAPTION)
        result |= wxCAPTION;
    if (style & WS_SYSMENU)
        result |= wxSYSTEM_MENU | wxCLOSE_BOX;
    if (style & WS_MINIMIZEBOX)
        result |= wxMINIMIZE_BOX;
    if (style & WS_THICKFRAME)
        result |= wxRESIZE_BORDER | ((style & WS_MAXIMIZEBOX) ? wxMAXIMIZE_BOX : 0);
    return result;
}

// A window the user may resize is made to fit the work area of its screen (at a large scale the
// template's size may not): it keeps the template's size where that fits.
void FitWorkArea(wxWindow* dialog)
{
    if (!dialog->HasFlag(wxRESIZE_BORDER))
        return;
    const int display = wxDisplay::GetFromWindow(dialog);
    // A window that is on no display is measured against display 0.
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    const wxSize size = dialog->GetSize();
    if (size.x <= area.width && size.y <= area.height)
        return;
    // Width and height are limited separately: 1200 x 700 on a work area of 1000 x 800 becomes
    // 1000 x 700.
    dialog->SetSize(std::min(size.x, area.width), std::min(size.y, area.height));
}

} // namespace

CDialogEx::CDialogEx(const DialogTemplate& dialogTemplate, CWnd* parent)
    : m_pParentWnd(parent), template_(dialogTemplate)
{
}

CDialogEx::~CDialogEx()
{
    // DoModal destroys its own window before it returns, so this mostly concerns pages made with
    // Create.
    if (m_hWnd)
        DestroyWindow();
}

void CDialogEx::MapDialogRect(CRect* rect) const
{
    // Dialog units depend on the window's font, so without a window the rectangle stays in dialog
    // units.
    if (!m_hWnd)
        return;
    const wxPoint a = m_hWnd->ConvertDialogToPixels(wxPoint(rect->left, rect->top));
    const wxPoint b = m_hWnd->ConvertDialogToPixels(wxPoint(rect->right, rect->bottom));
    *rect = CRect(a.x, a.y, b.x, b.y);
}

void CDialogEx::CreateControls()
{
    for (const ControlTemplate& entry : template_.controls) {
        // The right and bottom edges are converted as positions, not as lengths. A control at x 10
        // with width 33 ends at 43, and a neighbour starting at 43 gets the same pixel, with no
        // gap from rounding.
        CRect rect(entry.x, entry.y, entry.x + entry.cx, entry.y + entry.cy);
        MapDialogRect(&rect);
        UiInternal::CreateControl(m_hWnd, entry, rect);
    }
}

void CDialogEx::BuildWindow()
{
    CRect size(0, 0, template_.cx, template_.cy);
    MapDialogRect(&size);
    m_hWnd->SetClientSize(size.Width(), size.Height());
    CreateControls();
}

void CDialogEx::BindTopLevelKeys()
{
    wxWindow* wnd = m_hWnd;
    wnd->Bind(wxEVT_CHAR_HOOK, [this, wnd](wxKeyEvent& event) {
        if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE) {
            // Escape takes the path of a click on the Cancel button, so overrides of OnCommand and
            // OnCancel see both alike.
            UiInternal::Guard([this] { OnCommand(IDCANCEL, BN_CLICKED); });
        } else if ((event.GetKeyCode() == WXK_SPACE && event.GetModifiers() == wxMOD_ALT) ||
                   (event.GetKeyCode() == WXK_F10 && event.GetModifiers() == wxMOD_SHIFT) ||
                   event.GetKeyCode() == WXK_WINDOWS_MENU) {
            ShowSystemMenu();
        } else if (!UiInternal::HandleDialogKey(wnd, event)) {
            // Only keys that nothing here used go on to the focused control.
            event.Skip();
        }
    });
    wnd->Bind(wxEVT_RIGHT_UP, [this, wnd](wxMouseEvent& event) {
        event.Skip();
        if (event.GetEventObject() == wnd)
            ShowSystemMenu();
    });
    wnd->Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& event) {
        // A close that cannot be refused is left to the default handling. Any other is vetoed and
        // sent on as SC_CLOSE, so the window stays until the handling of that command ends it.
        if (!event.CanVeto()) {
            event.Skip();
            return;
        }
        event.Veto();
        SendSysCommand(SC_CLOSE);
    });
}

INT_PTR CDialogEx::DoModal()
{
    if (m_hWnd)
        throw std::logic_error("DoModal: the dialog's window exists already");
    if (!AfxIsToolkitRunning())
        throw std::logic_error("DoModal: the window toolkit is not running");
    // The program is ending: nothing new opens.
    if (UiInternal::EndRequested())
        return IDCANCEL;
    wxWindow* owner = m_pParentWnd && m_pParentWnd->m_hWnd ? m_pParentWnd->m_hWnd : UiInternal::ActiveWindow();
    // The control that opened the dialog has the focus again when it closes.
    const wxWeakRef<wxWindow> opener(wxWindow::FindFocus());
    auto* dialog = new wxDialog(owner, wxID_ANY, wxString::FromUTF8(template_.caption ? template_.caption : ""),
                                wxDefaultPosition, wxDefaultSize, DialogStyle(template_.style));
    // The font must be set before BuildWindow, because the template's dialog units are converted
    // with it.
    dialog->SetFont(wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT));
    // Controls stay where the template puts them: no stretching of a single child to the client area.
    dialog->Bind(wxEVT_SIZE, [](wxSizeEvent&) {});
    BindWindow(dialog);
    modal_ = true;
    // Results of an earlier run are cleared, so the same object can be shown again.
    endRequested_ = false;
    endResult_ = 0;
    UiInternal::PushModal(this);
    // Whatever way the dialog ends, its window is gone and the loop is off the stack.
    struct Cleanup {
        // Being a local object's destructor, this also runs when building the dialog or
        // OnInitDialog throws. modal_ is cleared before the window is destroyed, so an EndDialog
        // call made during the destruction does nothing. The handle is compared first because the
        // window may already be gone or replaced.
        CDialogEx* self;
        wxDialog* dialog;
        const wxWeakRef<wxWindow>& opener;
        ~Cleanup()
        {
            UiInternal::PopModal(self);
            self->modal_ = false;
            if (self->m_hWnd == dialog)
                self->DestroyWindow();
            // The weak reference is null if the opener was destroyed while the dialog was up.
            if (opener && !UiInternal::EndRequested())
                opener->SetFocus();
            // While the program ends, the loop this one ran in goes next.
            UiInternal::ContinueEnding();
        }
    } cleanup{this, dialog, opener};

    if (template_.style & WS_SYSMENU) {
        CreateSystemMenu();
        if (template_.style & WS_MINIMIZEBOX)
            GetSystemMenu(FALSE)->AppendMenu(MF_STRING, SC_MINIMIZE, "Mi&nimize");
        GetSystemMenu(FALSE)->AppendMenu(MF_STRING, SC_CLOSE, "&Close");
    }
    BuildWindow();
    BindTopLevelKeys();
    // TRUE: the framework puts the focus on the first control; FALSE: the dialog has put it.
    const BOOL focusFirst = OnInitDialog();
    if (UiInternal::HasPendingException())
        std::rethrow_exception(UiInternal::TakePendingException());
    INT_PTR result = endResult_;
    // EndDialog called from OnInitDialog found no loop to end and only set the flag; ShowModal is
    // then skipped and the stored code returned.
    if (!endRequested_) {
        FitWorkArea(dialog);
        dialog->CentreOnParent();
        if (focusFirst) {
            if (wxWindow* first = UiInternal::FirstFocusable(dialog))
                first->SetFocus();
        }
        // Queued before ShowModal because that call blocks; it runs once the modal loop handles
        // events.
        dialog->CallAfter([this] { UiInternal::ModalEntered(*this); });
        result = dialog->ShowModal();
    }
    // A pending exception takes precedence over the result of the loop.
    if (UiInternal::HasPendingException())
        std::rethrow_exception(UiInternal::TakePendingException());
    return result;
}

BOOL CDialogEx::Create(CWnd* parent)
{
    if (m_hWnd || !parent || !parent->m_hWnd)
        return FALSE;
    m_pParentWnd = parent;
    auto* panel =
        new wxPanel(parent->m_hWnd, template_.id, wxPoint(0, 0), wxDefaultSize, wxTAB_TRAVERSAL | wxBORDER_NONE);
    // The page stays hidden until its controls exist and OnInitDialog has run.
    panel->Hide();
    panel->Bind(wxEVT_SIZE, [](wxSizeEvent&) {});
    // A right click on the free area of a page opens the system menu of its window, as on the window's own.
    panel->Bind(wxEVT_RIGHT_UP, [panel](wxMouseEvent& event) {
        event.Skip();
        if (event.GetEventObject() != panel)
            return;
        if (CWnd* top = CWnd::FromHandlePermanent(wxGetTopLevelParent(panel)))
            top->ShowSystemMenu();
    });
    BindWindow(panel);
    BuildWindow();
    panel->SetSize(panel->GetClientSize());
    OnInitDialog();
    UiInternal::RethrowIfUndeliverable();
    if (template_.style & WS_VISIBLE)
        panel->Show();
    return TRUE;
}

BOOL CDialogEx::Create(UINT templateId, CWnd* parent)
{
    if (static_cast<int>(templateId) != template_.id)
        return FALSE;
    return Create(parent);
}

void CDialogEx::EndDialog(int result)
{
    // Outside DoModal, as on a child page, there is no loop to end and the call has no effect.
    if (!modal_)
        return;
    endResult_ = result;
    auto* dialog = dynamic_cast<wxDialog*>(m_hWnd);
    // With the loop running, EndModal makes ShowModal return result. Before that, the flag tells
    // DoModal not to start the loop: EndDialog(IDOK) in OnInitDialog makes DoModal return IDOK.
    if (dialog && dialog->IsModal()) {
        dialog->EndModal(result);
    } else {
        endRequested_ = true;
    }
}

BOOL CDialogEx::UpdateData(BOOL saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    // Only failed validation becomes FALSE; other exceptions reach the caller.
    try {
        DoDataExchange(&dx);
    } catch (const CDataExchange::Failure&) {
        return FALSE;
    }
    return TRUE;
}

BOOL CDialogEx::OnInitDialog()
{
    UpdateData(FALSE);
    return TRUE;
}

void CDialogEx::OnOK()
{
    // After a failed validation the dialog stays open, so the user can correct the entry.
    if (UpdateData(TRUE))
        EndDialog(IDOK);
}

void CDialogEx::OnCancel() { EndDialog(IDCANCEL); }

void CDialogEx::DoDataExchange(CDataExchange*) {}

BOOL CDialogEx::OnCommand(UINT id, UINT code)
{
    // The base class comes first: a command it reports as handled does not reach OnOK or OnCancel.
    if (CWnd::OnCommand(id, code))
        return TRUE;
    if (code != BN_CLICKED)
        return FALSE;
    if (id == IDOK) {
        OnOK();
        return TRUE;
    }
    if (id == IDCANCEL) {
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

void CDialogEx::OnSysCommand(UINT id, LPARAM lParam) { CWnd::OnSysCommand(id, lParam); }
