// Dynamic layout, as the original framework's: the children of a window follow its size. Each
// item moves by a share of the window's growth (0 to 100 percent, per direction) and grows by a
// share of it; positions are taken from where the items stand when they are added.
//
//   layout_.Create(this);
//   layout_.AddItem(IDC_LIST, CMFCDynamicLayout::MoveNone(), CMFCDynamicLayout::SizeHorizontalAndVertical(100, 100));
//   layout_.AddItem(IDC_BUTTON, CMFCDynamicLayout::MoveHorizontal(100), CMFCDynamicLayout::SizeNone());
#pragma once
#include <vector>
#include "platform/ui/Wnd.h"

class wxSizeEvent;
class wxWindowDestroyEvent;

class CMFCDynamicLayout {
public:
    struct MoveSettings {
        int m_nXRatio = 0;
        int m_nYRatio = 0;
    };
    struct SizeSettings {
        int m_nXRatio = 0;
        int m_nYRatio = 0;
    };
    static MoveSettings MoveNone() { return {}; }
    static MoveSettings MoveHorizontal(int ratio) { return {ratio, 0}; }
    static MoveSettings MoveVertical(int ratio) { return {0, ratio}; }
    static MoveSettings MoveHorizontalAndVertical(int x, int y) { return {x, y}; }
    static SizeSettings SizeNone() { return {}; }
    static SizeSettings SizeHorizontal(int ratio) { return {ratio, 0}; }
    static SizeSettings SizeVertical(int ratio) { return {0, ratio}; }
    static SizeSettings SizeHorizontalAndVertical(int x, int y) { return {x, y}; }

    CMFCDynamicLayout() = default;
    ~CMFCDynamicLayout();
    CMFCDynamicLayout(const CMFCDynamicLayout&) = delete;
    CMFCDynamicLayout& operator=(const CMFCDynamicLayout&) = delete;

    // Follows host's window from now on (its client size now is the layout's starting size).
    BOOL Create(CWnd* host);
    // A child of the host, by id or by window.
    BOOL AddItem(int id, MoveSettings move, SizeSettings size);
    BOOL AddItem(HWND child, MoveSettings move, SizeSettings size);
    // Places every item for the host's client size now.
    void Adjust();

private:
    void OnHostSize(wxSizeEvent& event);
    void OnHostDestroy(wxWindowDestroyEvent& event);

    struct Item {
        HWND window;
        CRect start;
        MoveSettings move;
        SizeSettings size;
    };
    HWND host_ = nullptr;
    int startWidth_ = 0;
    int startHeight_ = 0;
    std::vector<Item> items_;
};
