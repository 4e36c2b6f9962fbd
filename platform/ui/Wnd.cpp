/*
 * Ties CWnd objects to wxWidgets windows and passes calls between them. Permanent maps a window to
 * the object bound to it without owning that object, while Temporary owns the wrappers that
 * FromHandle makes on demand. BindWindow and UnbindWindow keep m_hWnd, the Permanent map and the
 * posting state in step, and a destroy handler undoes the tie when the window goes first. Posted
 * commands and calls go through Deliver, which queues them for the main loop or holds them until a
 * window is bound. The maps have no lock, so they belong to the user-interface thread.
 */
#include "platform/ui/Wnd.h"

#include <cstring>
#include <mutex>
#include <unordered_map>
#include <wx/app.h>
#include <wx/iconbndl.h>
#include <wx/menu.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/window.h>
#include "platform/ui/Dialog.h"
#include "platform/ui/FrameworkInternals.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinApp.h"

// What another thread needs to reach a window: the object, while it has one. Written only on the
// user-interface thread, under the mutex; the queued calls read it there too.
struct CWnd::PostTarget {
    std::mutex mutex;
    CWnd* owner = nullptr;
    bool hasWindow = false;
    unsigned generation = 0;                         // one more for each window the object gets
    std::vector<std::function<void(CWnd&)>> waiting; // posted before the window existed
};

namespace {

std::unordered_map<wxWindow*, CWnd*>& Permanent()
{
    static std::unordered_map<wxWindow*, CWnd*> map;
    return map;
}

std::unordered_map<wxWindow*, std::unique_ptr<CWnd>>& Temporary()
{
    static std::unordered_map<wxWindow*, std::unique_ptr<CWnd>> map;
    return map;
}

// The object and its window part when the window is destroyed.
class DestroyWatcher {
public:
    static void Watch(wxWindow* wnd)
    {
        wnd->Bind(wxEVT_DESTROY, [wnd](wxWindowDestroyEvent& event) {
            event.Skip();
            // Destroy events travel up from child windows to their parents; a child's end must not
            // unbind the parent's object.
            if (event.GetEventObject() != wnd)
                return;
            auto perm = Permanent().find(wnd);
            if (perm != Permanent().end()) {
                CWnd* object = perm->second;
                // Called while m_hWnd is still set, so that OnDestroy can use the window;
                // UnbindWindow clears it.
                object->OnWindowDestroying();
                object->UnbindWindow();
            }
            auto temp = Temporary().find(wnd);
            if (temp != Temporary().end()) {
                std::unique_ptr<CWnd> object = std::move(temp->second);
                Temporary().erase(temp);
                object->m_hWnd = nullptr;
            }
        });
    }
};

// The mutex lets a post from another thread see owner, hasWindow and generation in step. Without
// an owner the call is dropped, without a window it waits for BindWindow, and otherwise CallAfter
// queues it.
void Deliver(const std::shared_ptr<CWnd::PostTarget>& target, std::function<void(CWnd&)> call)
{
    std::lock_guard lock(target->mutex);
    if (!target->owner)
        return;
    if (!target->hasWindow) {
        target->waiting.push_back(std::move(call));
        return;
    }
    if (!wxTheApp)
        return;
    // The closure shares ownership of target, so it may outlive the CWnd. The generation ties the
    // call to one window: posted at generation 1 and run after the object got its next window (2),
    // it is dropped.
    wxTheApp->CallAfter([target, generation = target->generation, call = std::move(call)] {
        CWnd* owner = target->owner; // only this thread writes it
        if (owner && owner->m_hWnd && target->generation == generation)
            UiInternal::Guard([&] { call(*owner); });
    });
}

class FrameworkTimer : public wxTimer {
public:
    FrameworkTimer(CWnd* owner, UINT_PTR id) : owner_(owner), id_(id) {}
    void Notify() override { owner_->FireTimer(id_); }

private:
    CWnd* owner_;
    UINT_PTR id_;
};

} // namespace

// Only its address counts: SetWindowPos compares insertAfter with it.
const CWnd CWnd::wndTop;

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const char* text)
{
    items_.push_back(Item{flags, (flags & MF_SEPARATOR) ? 0 : id, text ? text : ""});
    return TRUE;
}

UINT CMenu::GetMenuItemID(int pos) const
{
    if (pos < 0 || pos >= GetMenuItemCount())
        return static_cast<UINT>(-1);
    return static_cast<UINT>(items_[static_cast<std::size_t>(pos)].id);
}

std::string CMenu::GetMenuString(int pos) const
{
    if (pos < 0 || pos >= GetMenuItemCount())
        return {};
    return items_[static_cast<std::size_t>(pos)].text;
}

CWnd::CWnd() : post_(std::make_shared<PostTarget>()) { post_->owner = this; }

// This destructor cuts the tie but does not destroy the window. Closures already queued still hold
// post_, and the cleared owner makes them do nothing.
CWnd::~CWnd()
{
    timers_.clear();
    if (m_hWnd)
        UnbindWindow();
    std::lock_guard lock(post_->mutex);
    post_->owner = nullptr;
    post_->waiting.clear();
}

void CWnd::BindWindow(HWND wnd)
{
    // A temporary wrapper gives way to this object, so pointers to it from FromHandle are dead
    // afterwards. Its handle is cleared first to keep its destructor from unbinding. Its window
    // already has a destroy handler; a window in neither map gets one now.
    auto temp = Temporary().find(wnd);
    if (temp != Temporary().end()) {
        temp->second->m_hWnd = nullptr;
        Temporary().erase(temp);
    } else if (Permanent().find(wnd) == Permanent().end()) {
        DestroyWatcher::Watch(wnd);
    }
    m_hWnd = wnd;
    Permanent()[wnd] = this;
    std::vector<std::function<void(CWnd&)>> waiting;
    {
        std::lock_guard lock(post_->mutex);
        post_->hasWindow = true;
        ++post_->generation;
        // Taken out under the lock but delivered after its release, because Deliver locks the same
        // non-recursive mutex. The calls keep their order.
        waiting.swap(post_->waiting);
    }
    for (auto& call : waiting)
        Deliver(post_, std::move(call));
}

void CWnd::UnbindWindow()
{
    if (!m_hWnd)
        return;
    timers_.clear();
    auto it = Permanent().find(m_hWnd);
    if (it != Permanent().end() && it->second == this)
        Permanent().erase(it);
    m_hWnd = nullptr;
    std::lock_guard lock(post_->mutex);
    post_->hasWindow = false;
}

void CWnd::OnWindowDestroying() { OnDestroy(); }
void CWnd::OnDestroy() {}

CWnd* CWnd::FromHandlePermanent(HWND wnd)
{
    if (!wnd)
        return nullptr;
    auto it = Permanent().find(wnd);
    return it == Permanent().end() ? nullptr : it->second;
}

// Tries the bound object, then an existing wrapper, then makes a new one. The Temporary map owns
// the wrapper: callers must not delete it, nor keep it after the window is destroyed or bound to
// another object.
CWnd* CWnd::FromHandle(HWND wnd)
{
    if (!wnd)
        return nullptr;
    if (CWnd* perm = FromHandlePermanent(wnd))
        return perm;
    auto it = Temporary().find(wnd);
    if (it != Temporary().end())
        return it->second.get();
    std::unique_ptr<CWnd> object(UiInternal::NewWrapperFor(wnd));
    object->m_hWnd = wnd;
    CWnd* result = object.get();
    Temporary()[wnd] = std::move(object);
    DestroyWatcher::Watch(wnd);
    return result;
}

BOOL CWnd::Attach(HWND wnd)
{
    if (!wnd || m_hWnd)
        return FALSE;
    if (FromHandlePermanent(wnd))
        return FALSE;
    BindWindow(wnd);
    return TRUE;
}

HWND CWnd::Detach()
{
    HWND wnd = m_hWnd;
    UnbindWindow();
    return wnd;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent)
{
    CWnd* item = parent ? parent->GetDlgItem(static_cast<int>(id)) : nullptr;
    return item ? Attach(item->m_hWnd) : FALSE;
}

BOOL CWnd::DestroyWindow()
{
    if (!m_hWnd)
        return FALSE;
    wxWindow* wnd = m_hWnd;
    // Top-level windows would otherwise linger until idle time; this object lets go at once.
    delete wnd;
    // The delete has raised the destroy event, whose handler calls OnDestroy and clears m_hWnd. A
    // temporary wrapper is itself freed there, so no member may be touched from here on.
    return TRUE;
}

CWnd* CWnd::GetDlgItem(int id) const
{
    if (!m_hWnd)
        return nullptr;
    // Only direct children count, and top-level windows among them are passed over. Where ids
    // repeat, as IDC_STATIC may, the first match is returned.
    for (wxWindow* child : m_hWnd->GetChildren()) {
        if (child->GetId() == id && !child->IsTopLevel())
            return FromHandle(child);
    }
    return nullptr;
}

int CWnd::GetDlgCtrlID() const { return m_hWnd ? m_hWnd->GetId() : 0; }

CWnd* CWnd::GetParent() const { return m_hWnd ? FromHandle(m_hWnd->GetParent()) : nullptr; }

void CWnd::SetDlgItemText(int id, const std::string& text)
{
    if (CWnd* item = GetDlgItem(id))
        item->SetWindowText(text);
}

std::string CWnd::GetDlgItemText(int id) const
{
    CWnd* item = GetDlgItem(id);
    return item ? item->GetWindowText() : std::string();
}

void CWnd::SetWindowText(const std::string& text)
{
    if (!m_hWnd)
        return;
    const wxString value = wxString::FromUTF8(text.data(), text.size());
    if (auto* edit = dynamic_cast<wxTextCtrl*>(m_hWnd)) {
        edit->SetValue(value); // EN_CHANGE follows, as on the original
        UiInternal::RethrowIfUndeliverable();
    } else if (auto* top = dynamic_cast<wxTopLevelWindow*>(m_hWnd)) {
        top->SetTitle(value);
    } else {
        m_hWnd->SetLabel(value);
    }
}

namespace {

wxString TextOf(const wxWindow* wnd)
{
    if (auto* edit = dynamic_cast<const wxTextCtrl*>(wnd))
        return edit->GetValue();
    if (auto* top = dynamic_cast<const wxTopLevelWindow*>(wnd))
        return top->GetTitle();
    return wnd->GetLabel();
}

void Wipe(wxString& text)
{
    for (wxString::iterator it = text.begin(); it != text.end(); ++it)
        *it = wxUniChar(0u);
}

} // namespace

std::string CWnd::GetWindowText() const
{
    if (!m_hWnd)
        return {};
    return TextOf(m_hWnd).utf8_string();
}

void CWnd::SetWindowTextUtf8(const char* text, std::size_t length)
{
    if (!m_hWnd)
        return;
    wxString value = wxString::FromUTF8(text, length);
    if (auto* edit = dynamic_cast<wxTextCtrl*>(m_hWnd)) {
        edit->SetValue(value); // EN_CHANGE follows
    } else {
        m_hWnd->SetLabel(value);
    }
    Wipe(value);
    UiInternal::RethrowIfUndeliverable();
}

// Counts UTF-8 bytes, not characters: "é" gives 2.
int CWnd::GetWindowTextLength() const { return static_cast<int>(GetWindowText().size()); }

// Returns the full length in UTF-8 bytes even when less was copied: 10 bytes of text with capacity
// 4 copies 4 and returns 10. No terminating zero is written, and the cut may fall inside a
// character. With out null it only measures.
std::size_t CWnd::GetWindowTextUtf8(char* out, std::size_t capacity) const
{
    if (!m_hWnd)
        return 0;
    wxString text = TextOf(m_hWnd);
    wxScopedCharBuffer utf8 = text.utf8_str();
    const std::size_t length = utf8.length();
    if (out && capacity)
        std::memcpy(out, utf8.data(), std::min(length, capacity));
    std::memset(utf8.data(), 0, length);
    Wipe(text);
    return length;
}

BOOL CWnd::EnableWindow(BOOL enable)
{
    if (!m_hWnd)
        return FALSE;
    // The result is the state before the call. IsThisEnabled reads the window's own flag, so a
    // disabled parent does not count.
    const bool wasDisabled = !m_hWnd->IsThisEnabled();
    m_hWnd->Enable(enable != FALSE);
    return wasDisabled ? TRUE : FALSE;
}

BOOL CWnd::IsWindowEnabled() const { return m_hWnd && m_hWnd->IsThisEnabled() ? TRUE : FALSE; }

BOOL CWnd::ShowWindow(int cmd)
{
    if (!m_hWnd)
        return FALSE;
    const bool wasVisible = m_hWnd->IsShown();
    m_hWnd->Show(cmd != SW_HIDE);
    return wasVisible ? TRUE : FALSE;
}

BOOL CWnd::IsWindowVisible() const { return m_hWnd && m_hWnd->IsShown() ? TRUE : FALSE; }

void CWnd::SetFocus()
{
    if (m_hWnd)
        m_hWnd->SetFocus();
}

BOOL CWnd::IsIconic() const
{
    auto* top = dynamic_cast<wxTopLevelWindow*>(m_hWnd);
    return top && top->IsIconized() ? TRUE : FALSE;
}

void CWnd::GetClientRect(CRect* rect) const
{
    const wxSize size = m_hWnd ? m_hWnd->GetClientSize() : wxSize(0, 0);
    *rect = CRect(0, 0, size.x, size.y);
}

void CWnd::GetWindowRect(CRect* rect) const
{
    const wxRect r = m_hWnd ? m_hWnd->GetScreenRect() : wxRect();
    *rect = CRect(r.x, r.y, r.x + r.width, r.y + r.height);
}

// Only the top left corner is converted; width and height carry over. With the client area at
// screen (100, 50), the rectangle 110, 70, 130, 80 becomes 10, 20, 30, 30.
void CWnd::ScreenToClient(CRect* rect) const
{
    if (!m_hWnd)
        return;
    const wxPoint origin = m_hWnd->ScreenToClient(wxPoint(rect->left, rect->top));
    *rect = CRect(origin.x, origin.y, origin.x + rect->Width(), origin.y + rect->Height());
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL)
{
    // To wxWidgets -1 normally means "choose or keep the value"; the flag makes it a real
    // coordinate, so a window can be placed at x = -1.
    if (m_hWnd)
        m_hWnd->SetSize(x, y, width, height, wxSIZE_ALLOW_MINUS_ONE);
}

void CWnd::MoveWindow(const CRect& rect, BOOL repaint)
{
    MoveWindow(rect.left, rect.top, rect.Width(), rect.Height(), repaint);
}

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags)
{
    if (!m_hWnd)
        return FALSE;
    // SetSize takes position and size together, so the part that a flag protects is filled in from
    // the present rectangle.
    const wxRect now = m_hWnd->GetRect();
    if (flags & SWP_NOMOVE) {
        x = now.x;
        y = now.y;
    }
    if (flags & SWP_NOSIZE) {
        cx = now.width;
        cy = now.height;
    }
    m_hWnd->SetSize(x, y, cx, cy, wxSIZE_ALLOW_MINUS_ONE);
    if (!(flags & SWP_NOZORDER) && insertAfter == &wndTop)
        m_hWnd->Raise();
    return TRUE;
}

void CWnd::Invalidate(BOOL erase)
{
    if (m_hWnd)
        m_hWnd->Refresh(erase != FALSE);
}

void CWnd::UpdateWindow()
{
    if (m_hWnd)
        m_hWnd->Update();
}

void CWnd::SetIcon(const wxIconBundle& icon, BOOL)
{
    if (auto* top = dynamic_cast<wxTopLevelWindow*>(m_hWnd))
        top->SetIcons(icon);
}

int CWnd::MessageBox(const std::string& text, const char* caption, UINT type)
{
    return ::MessageBox(m_hWnd, text, caption ? caption : AfxGetAppName(), type);
}

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, void*)
{
    if (!m_hWnd)
        return 0;
    // Setting an id again reuses its timer and restarts it with the new interval. KillTimer and
    // UnbindWindow stop timers by destroying them.
    auto& timer = timers_[id];
    if (!timer)
        timer = std::make_unique<FrameworkTimer>(this, id);
    timer->Start(static_cast<int>(elapse == 0 ? 1 : elapse));
    return id;
}

BOOL CWnd::KillTimer(UINT_PTR id) { return timers_.erase(id) ? TRUE : FALSE; }

void CWnd::FireTimer(UINT_PTR id)
{
    UiInternal::Guard([&] { OnTimer(id); });
}

void CWnd::OnTimer(UINT_PTR) {}

CMenu* CWnd::GetSystemMenu(BOOL revert)
{
    if (revert)
        return nullptr;
    return systemMenu_.get();
}

void CWnd::ShowSystemMenu()
{
    if (!systemMenu_ || !m_hWnd)
        return;
    // The system's commands (SC_CLOSE is 0xF060) lie beyond the toolkit's range of item ids: the
    // menu's items take ids of their own, one per entry, mapped back to the command chosen.
    wxMenu menu;
    const std::vector<CMenu::Item>& items = systemMenu_->Items();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].flags & MF_SEPARATOR) {
            menu.AppendSeparator();
        } else {
            menu.Append(wxID_HIGHEST + 1 + static_cast<int>(i), wxString::FromUTF8(items[i].text.c_str()));
        }
    }
    // Subtracting the base gives the position: entry 2 has id wxID_HIGHEST + 3, and less
    // wxID_HIGHEST + 1 that is 2. Separators use up a position too, so it indexes items directly.
    // A dismissed menu returns wxID_NONE, which turns out negative and sends nothing.
    const int chosen = m_hWnd->GetPopupMenuSelectionFromUser(menu) - (wxID_HIGHEST + 1);
    if (chosen >= 0 && static_cast<std::size_t>(chosen) < items.size())
        SendSysCommand(static_cast<UINT>(items[static_cast<std::size_t>(chosen)].id));
}

void CWnd::SendSysCommand(UINT id, LPARAM lParam)
{
    UiInternal::Guard([&] { OnSysCommand(id, lParam); });
    UiInternal::RethrowIfUndeliverable();
}

void CWnd::OnSysCommand(UINT id, LPARAM)
{
    // The low four bits are masked off, so 0xF063 counts as 0xF060, SC_CLOSE. Closing takes the
    // way of a click on Cancel, so an override of OnCommand sees it.
    switch (id & 0xFFF0u) {
    case SC_CLOSE:
        OnCommand(IDCANCEL, BN_CLICKED);
        break;
    case SC_MINIMIZE:
        if (auto* top = dynamic_cast<wxTopLevelWindow*>(m_hWnd))
            top->Iconize(true);
        break;
    default:
        break;
    }
}

void CWnd::SendCommand(UINT id, UINT code)
{
    UiInternal::Guard([&] { OnCommand(id, code); });
    UiInternal::RethrowIfUndeliverable();
}

void CWnd::PostCommand(UINT id, UINT code)
{
    // OnCommand runs later from the main loop, or not at all if this object or its window is gone
    // by then; SendCommand runs it before returning.
    Deliver(post_, [id, code](CWnd& wnd) { wnd.OnCommand(id, code); });
}

void CWnd::PostCall(std::function<void()> call)
{
    // The window argument is unused, but the call is still tied to the window and is dropped with
    // it.
    Deliver(post_, [call = std::move(call)](CWnd&) { call(); });
}

BOOL CWnd::OnCommand(UINT id, UINT code) { return DispatchCommand(id, code) ? TRUE : FALSE; }

BOOL CWnd::OnNotify(UINT id, NMHDR* nm, LRESULT* result)
{
    return DispatchNotify(id, nm, result, false) ? TRUE : FALSE;
}

// Replaces an earlier menu, so pointers that GetSystemMenu gave out before are dead.
void CWnd::CreateSystemMenu() { systemMenu_ = std::make_unique<CMenu>(); }
