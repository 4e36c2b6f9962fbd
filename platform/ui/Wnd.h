// CWnd: the manager's handle on one wx window, as the original framework's window object holds
// a window handle. The object and the window have separate lives: a dialog object exists before
// its window is created and after it is destroyed; a control member is bound to its window by
// DDX_Control or Attach and let go when the window goes.
//
// All text is UTF-8.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "platform/ui/MessageMap.h"
#include "platform/ui/WinTypes.h"

class wxIconBundle;
class wxTimer;

// A window's menu: on this platform only the system menu exists (see CWnd::GetSystemMenu).
class CMenu {
public:
    struct Item {
        UINT flags;
        UINT_PTR id;
        std::string text;
    };
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = nullptr);
    int GetMenuItemCount() const { return static_cast<int>(items_.size()); }
    UINT GetMenuItemID(int pos) const;
    std::string GetMenuString(int pos) const;
    const std::vector<Item>& Items() const { return items_; }

private:
    std::vector<Item> items_;
};

class CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The object bound to a window, or null (FromHandlePermanent); FromHandle makes a temporary
    // object of the control's class (CButton for a button, CListCtrl for a list view, ...) that
    // lives until the window is destroyed.
    static CWnd* FromHandlePermanent(HWND wnd);
    static CWnd* FromHandle(HWND wnd);
    BOOL Attach(HWND wnd);
    HWND Detach();
    BOOL SubclassDlgItem(UINT id, CWnd* parent);
    BOOL DestroyWindow();

    // A direct child by id (the dialog manager's GetDlgItem); null when there is none.
    CWnd* GetDlgItem(int id) const;
    int GetDlgCtrlID() const;
    CWnd* GetParent() const;
    void SetDlgItemText(int id, const std::string& text);
    std::string GetDlgItemText(int id) const;

    void SetWindowText(const std::string& text);
    std::string GetWindowText() const;
    int GetWindowTextLength() const;
    // For secrets: the UTF-8 text goes straight into the caller's buffer (no std::string), and the
    // toolkit copies made on the way are zeroed. Returns the whole length; writes at most capacity
    // bytes, no terminator.
    std::size_t GetWindowTextUtf8(char* out, std::size_t capacity) const;
    // For secrets: sets the text from the caller's buffer (no std::string) and zeroes the toolkit
    // copy made on the way.
    void SetWindowTextUtf8(const char* text, std::size_t length);

    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int cmd);
    BOOL IsWindowVisible() const;
    void SetFocus();
    BOOL IsIconic() const;

    void GetClientRect(CRect* rect) const;
    void GetWindowRect(CRect* rect) const; // screen coordinates
    void ScreenToClient(CRect* rect) const;
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void MoveWindow(const CRect& rect, BOOL repaint = TRUE);
    // insertAfter == &wndTop raises the window above its siblings.
    BOOL SetWindowPos(const CWnd* insertAfter, int x, int y, int cx, int cy, UINT flags);
    static const CWnd wndTop;
    void Invalidate(BOOL erase = TRUE);
    void UpdateWindow();

    void SetIcon(const wxIconBundle& icon, BOOL bigIcon);
    // A message box owned by this window (see MessageBox.h); caption null: the application's name.
    int MessageBox(const std::string& text, const char* caption = nullptr, UINT type = MB_OK);

    // Timers: OnTimer(id) runs on the user-interface thread every elapse ms until KillTimer or
    // until the window is destroyed. Setting an id again restarts it.
    UINT_PTR SetTimer(UINT_PTR id, UINT elapse, void* unused = nullptr);
    BOOL KillTimer(UINT_PTR id);

    // The system menu of a top-level window with WS_SYSMENU, null for others. On GTK the window
    // manager's own menu cannot carry the program's items, so the framework shows this menu itself:
    // on a right click on the free area of the window or of one of its pages, and on the keys
    // Shift+F10, Menu and Alt+Space (where the window manager leaves Alt+Space to the program).
    // Its items reach OnSysCommand with their ids; it starts with Minimize (WS_MINIMIZEBOX) and Close.
    CMenu* GetSystemMenu(BOOL revert);
    // Runs OnSysCommand as choosing an item of the system menu does.
    void SendSysCommand(UINT id, LPARAM lParam = 0);

    // Runs the command as if control id had been clicked (WM_COMMAND, BN_CLICKED).
    void SendCommand(UINT id, UINT code = BN_CLICKED);
    // Thread-safe, never waits: the command reaches this window on the user-interface thread.
    // A command posted while the object has no window is delivered when its window is created;
    // one posted to a window that goes away before it arrives is dropped.
    void PostCommand(UINT id, UINT code = BN_CLICKED);
    // Thread-safe, never waits: runs call on the user-interface thread while the window exists;
    // dropped when the window goes away first. Exceptions take the way of a handler's.
    void PostCall(std::function<void()> call);

    // Routes a command of child id (or of a menu) as the window system does: the message map,
    // then the class's default (a dialog's OnOK/OnCancel). True when something handled it.
    virtual BOOL OnCommand(UINT id, UINT code);
    // A notification of child id: reflected to the control's own object first, then here.
    virtual BOOL OnNotify(UINT id, NMHDR* nm, LRESULT* result);

protected:
    virtual void OnTimer(UINT_PTR id);
    // Default: SC_CLOSE closes the window (IDCANCEL for a dialog), SC_MINIMIZE minimises it.
    virtual void OnSysCommand(UINT id, LPARAM lParam);
    // The window is about to be destroyed (its children still exist).
    virtual void OnDestroy();

public:
    // Framework internals; not for the manager's code.
    struct PostTarget;
    void BindWindow(HWND wnd); // m_hWnd := wnd, registered, its destruction observed
    void UnbindWindow();
    void ShowSystemMenu();
    void CreateSystemMenu(); // a top-level window with WS_SYSMENU: Minimize (with WS_MINIMIZEBOX), Close
    void FireTimer(UINT_PTR id);
    virtual void OnWindowDestroying();

private:
    std::shared_ptr<PostTarget> post_;
    std::map<UINT_PTR, std::unique_ptr<wxTimer>> timers_;
    std::unique_ptr<CMenu> systemMenu_;
};
