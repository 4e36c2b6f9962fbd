/*
 * Keeps the children of a window in place as its size changes. Create records the host's client
 * size and binds its size and destroy events, AddItem records where a child stands, and every size
 * event makes Adjust compute all items anew from those records. Create must come before AddItem,
 * which otherwise returns FALSE.
 */
#include "platform/ui/DynamicLayout.h"

#include <algorithm>
#include <wx/window.h>

CMFCDynamicLayout::~CMFCDynamicLayout()
{
    if (host_) {
        // The bindings point to this object, so they must go before it does when the host lives
        // longer.
        host_->Unbind(wxEVT_SIZE, &CMFCDynamicLayout::OnHostSize, this);
        host_->Unbind(wxEVT_DESTROY, &CMFCDynamicLayout::OnHostDestroy, this);
    }
}

BOOL CMFCDynamicLayout::Create(CWnd* host)
{
    if (host_ || !host || !host->m_hWnd)
        return FALSE;
    host_ = host->m_hWnd;
    const wxSize client = host_->GetClientSize();
    startWidth_ = client.x;
    startHeight_ = client.y;
    host_->Bind(wxEVT_SIZE, &CMFCDynamicLayout::OnHostSize, this);
    host_->Bind(wxEVT_DESTROY, &CMFCDynamicLayout::OnHostDestroy, this);
    return TRUE;
}

BOOL CMFCDynamicLayout::AddItem(int id, MoveSettings move, SizeSettings size)
{
    return host_ ? AddItem(host_->FindWindow(id), move, size) : FALSE;
}

BOOL CMFCDynamicLayout::AddItem(HWND child, MoveSettings move, SizeSettings size)
{
    if (!host_ || !child || child->GetParent() != host_)
        return FALSE;
    const wxRect rect = child->GetRect();
    items_.push_back({child, CRect(rect.x, rect.y, rect.x + rect.width, rect.y + rect.height), move, size});
    return TRUE;
}

void CMFCDynamicLayout::Adjust()
{
    if (!host_)
        return;
    const wxSize client = host_->GetClientSize();
    const int dx = client.x - startWidth_;
    const int dy = client.y - startHeight_;
    for (const Item& item : items_) {
        // Working from the starting rectangle keeps rounding from adding up. If the host grows
        // from 400 to 500, dx is 100: an item at 300 with move ratio 100 goes to 400, and a width
        // of 80 with size ratio 50 becomes 130.
        const int x = item.start.left + dx * item.move.m_nXRatio / 100;
        const int y = item.start.top + dy * item.move.m_nYRatio / 100;
        const int width = std::max(0, item.start.Width() + dx * item.size.m_nXRatio / 100);
        const int height = std::max(0, item.start.Height() + dy * item.size.m_nYRatio / 100);
        item.window->SetSize(x, y, width, height);
    }
}

void CMFCDynamicLayout::OnHostSize(wxSizeEvent& event)
{
    event.Skip();
    Adjust();
}

// The layout lets go when its host's window goes; it may be created again for a new window.
void CMFCDynamicLayout::OnHostDestroy(wxWindowDestroyEvent& event)
{
    event.Skip();
    // Destroy events of child windows also travel up to the host and must not end the layout.
    if (event.GetEventObject() != host_)
        return;
    host_->Unbind(wxEVT_SIZE, &CMFCDynamicLayout::OnHostSize, this);
    host_->Unbind(wxEVT_DESTROY, &CMFCDynamicLayout::OnHostDestroy, this);
    host_ = nullptr;
    items_.clear();
}
