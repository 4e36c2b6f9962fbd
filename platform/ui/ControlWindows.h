// The wx windows behind the controls that the framework draws or extends itself.
#pragma once
#include <string>
#include <vector>
#include <wx/control.h>
#include <wx/listctrl.h>
#include "platform/ui/WinTypes.h"

// A progress bar that draws its own colour.
class ProgressBarWindow : public wxControl {
public:
    ProgressBarWindow(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, bool border);

    int lower = 0;
    int upper = 100;
    int pos = 0;
    int step = 10;
    COLORREF colour = CLR_DEFAULT;

    wxColour BarColour() const;

private:
    void OnPaint(wxPaintEvent& event);
    wxSize DoGetBestSize() const override;
};

// A strip of tab headers over a framed display area; pages are the owner's children.
class TabStripWindow : public wxControl {
public:
    TabStripWindow(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size);

    std::vector<std::string> items;
    int selection = -1;

    wxRect HeaderRect(int item) const;
    int HeaderHeight() const;
    // As the user's click: TCN_SELCHANGING, the change, TCN_SELCHANGE.
    void UserSelect(int item);

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
};

// The report view with the original's selection mark and extended styles.
class ListViewWindow : public wxListCtrl {
public:
    ListViewWindow(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style);

    int selectionMark = -1;
    DWORD extendedStyle = 0;

    // As the user's click on row: it alone is selected and focused, and becomes the mark.
    void UserSelect(int row);
};
