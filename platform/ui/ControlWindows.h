// The wx windows behind the controls that the framework draws or extends itself.
#pragma once
#include <map>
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
// It takes the keyboard focus: Left and Right (Up and Down, Home and End) select the tab beside
// (the first, the last) as a click does; Tab leads into the page shown, and out of that page's
// last control back to the strip. Ctrl+Tab and Ctrl+PageDown (Ctrl+Shift+Tab, Ctrl+PageUp) from
// anywhere in its window select the next (previous) tab, round the strip (see Dialog.cpp).
class TabStripWindow : public wxControl {
public:
    TabStripWindow(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size);

    bool AcceptsFocus() const override { return !items.empty(); }

    std::vector<std::string> items;
    int selection = -1;

    wxRect HeaderRect(int item) const;
    int HeaderHeight() const;
    // As the user's click: TCN_SELCHANGING, the change, TCN_SELCHANGE.
    void UserSelect(int item);
    // The tab step tabs away from the selected one, round the strip; true when one was selected.
    bool UserStep(int step);
    // The page shown over the display area (the owner's visible child), or null.
    wxWindow* ShownPage() const;

private:
    void OnPaint(wxPaintEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnNavigationKey(wxNavigationKeyEvent& event);
};

// The report view with the original's selection mark and extended styles.
class ListViewWindow : public wxListCtrl {
public:
    ListViewWindow(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, long style);

    int selectionMark = -1;
    DWORD extendedStyle = 0;

    // As the user's click on row: it alone is selected and focused, and becomes the mark.
    void UserSelect(int row);

    // Columns whose texts are cut in the middle where they are wider than the column, so that the
    // end of a path (the file's name) stays in sight; the whole text is the item's text for the
    // program and the tooltip of its cell for the user.
    void CutInMiddle(int column);
    bool CutsInMiddle(int column) const;
    void SetCellText(long row, int column, const wxString& text);
    wxString CellText(long row, int column) const;
    void RowInserted(long row);
    void RowDeleted(long row);
    void RowsDeleted();

private:
    void ShowCut(long row, int column);
    void CutAll();
    void OnRowsMotion(wxMouseEvent& event);

    std::vector<int> cutColumns_;
    std::vector<std::map<int, wxString>> wholeTexts_; // per row: the cut columns' whole texts
};
