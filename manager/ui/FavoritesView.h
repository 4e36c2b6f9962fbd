// The "Favorites" page (template 111): the favourites store's images with their letters, and the
// buttons that mount a favourite and remove one. It follows the store through its model.
#pragma once
#include "manager/ui/FavoritesModel.h"
#include "manager/ui/View.h"
#include "platform/ui/Button.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/DynamicLayout.h"
#include "platform/ui/ListCtrl.h"

class FavoritesView : public CDialogEx, public View<FavoritesView> {
public:
    FavoritesView(FavoritesModel& model, CWnd* parent);

    // Rebuilds the rows from the store, row i for favourite i; nothing before the columns exist.
    void UpdateView();
    // The driver stopped under the window: a favourite can no longer be mounted.
    void DriverStopped() { mount_.EnableWindow(FALSE); }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;

private:
    void OnMountFavorite();
    void OnFavoriteDoubleClick(NMHDR* nm, LRESULT* result);
    void OnRemoveFavorite();

    bool columnsReady_ = false;
    CListCtrl list_;
    CMFCDynamicLayout layout_;
    CButton mount_;

    DECLARE_MESSAGE_MAP()
};
