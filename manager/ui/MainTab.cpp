#include "manager/ui/MainTab.h"

BEGIN_MESSAGE_MAP(MainTab, CTabCtrl)
ON_NOTIFY_REFLECT(TCN_SELCHANGE, &MainTab::OnSelChange)
END_MESSAGE_MAP()

MainTab::MainTab() : imagesPage_(imagesModel_, this), favoritesPage_(favoritesModel_, this) {}

void MainTab::Init()
{
    InsertItem(0, "Images");
    InsertItem(1, "Favorites");

    imagesPage_.Create(this);
    imagesPage_.EnableWindow(TRUE);
    imagesPage_.ShowWindow(SW_SHOW);

    favoritesPage_.Create(this);
    favoritesPage_.EnableWindow(FALSE);
    favoritesPage_.ShowWindow(SW_HIDE);

    PlacePages();
    // The pages fill the display area also when the window's size changes.
    layout_.Create(this);
    for (CWnd* page : {static_cast<CWnd*>(&imagesPage_), static_cast<CWnd*>(&favoritesPage_)})
        layout_.AddItem(page->m_hWnd, CMFCDynamicLayout::MoveNone(),
                        CMFCDynamicLayout::SizeHorizontalAndVertical(100, 100));
}

// Both pages fill the display area below the headers.
void MainTab::PlacePages()
{
    CRect client;
    GetClientRect(&client);
    CRect header;
    GetItemRect(0, &header);
    const int left = header.left;
    const int top = header.bottom + 1;
    const int width = client.right - header.left - 1;
    const int height = client.bottom - top - 1;
    imagesPage_.SetWindowPos(&CWnd::wndTop, left, top, width, height, 0);
    favoritesPage_.SetWindowPos(&CWnd::wndTop, left, top, width, height, 0);
}

// The images are read again from the driver each time their tab is selected; the favourites
// follow their store and are not read again here.
void MainTab::OnSelChange(NMHDR*, LRESULT* result)
{
    if (GetCurSel() == 0) {
        imagesPage_.EnableWindow(TRUE);
        imagesPage_.ShowWindow(SW_SHOW);
        imagesModel_.Refresh();
        favoritesPage_.EnableWindow(FALSE);
        favoritesPage_.ShowWindow(SW_HIDE);
    } else {
        imagesPage_.EnableWindow(FALSE);
        imagesPage_.ShowWindow(SW_HIDE);
        favoritesPage_.EnableWindow(TRUE);
        favoritesPage_.ShowWindow(SW_SHOW);
    }
    *result = 0;
}
