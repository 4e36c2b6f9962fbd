// The main window's tab control: it owns the two pages and their models, and shows the page of
// the selected tab. Members are made in the order images model, images page, favourites model,
// favourites page, and go in reverse, so that each page lets go of its model before the model goes.
#pragma once
#include "manager/ui/FavoritesModel.h"
#include "manager/ui/FavoritesView.h"
#include "manager/ui/ImagesModel.h"
#include "manager/ui/ImagesView.h"
#include "platform/ui/DynamicLayout.h"
#include "platform/ui/TabCtrl.h"

class MainTab : public CTabCtrl {
public:
    MainTab();

    // Inserts the tabs "Images" and "Favorites", creates both pages (the images page shown and
    // enabled, the favourites page hidden and disabled) and places them over the display area.
    void Init();

    ImagesView& Images() { return imagesPage_; }
    FavoritesView& Favorites() { return favoritesPage_; }

private:
    void PlacePages();
    void OnSelChange(NMHDR* nm, LRESULT* result);

    ImagesModel imagesModel_;
    ImagesView imagesPage_;
    FavoritesModel favoritesModel_;
    FavoritesView favoritesPage_;
    CMFCDynamicLayout layout_;

    DECLARE_MESSAGE_MAP()
};
