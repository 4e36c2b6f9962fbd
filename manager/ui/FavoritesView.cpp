/*
 * Shows the store's favourites as list rows and acts on them by index. Row i is element i of the
 * store's vector, so each handler checks its row number against the vector's current size before
 * using it. Mounting goes through DialogMountFavorite, from the button or a double-click. Removal
 * changes the store and emits its Changed, which comes back through the model and rebuilds the
 * rows; the handlers never edit the list themselves.
 */
#include "manager/ui/FavoritesView.h"

#include <string>

#include "manager/core/FavoritesManager.h"
#include "manager/core/QXDriverControl.h"
#include "manager/core/WideText.h"
#include "manager/ui/DialogMountFavorite.h"
#include "manager/ui/Resource.h"
#include "platform/ui/MessageBox.h"

namespace {

constexpr DWORD LIST_STYLE =
    LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | LVS_ALIGNLEFT | WS_BORDER | WS_TABSTOP;

const ControlTemplate CONTROLS[] = {
    {ControlKind::ListView, IDC_FAVORITES_LIST, 7, 7, 377, 186, nullptr, LIST_STYLE},
    {ControlKind::PushButton, IDC_MOUNT_FAVORITE, 389, 7, 80, 14, "&Mount favorite image", WS_TABSTOP},
    {ControlKind::PushButton, IDC_REMOVE_FAVORITE, 389, 26, 80, 14, "&Remove from favorites", WS_TABSTOP},
};

const DialogTemplate TEMPLATE{IDD_FAVORITES, nullptr, 476, 200, WS_CHILD | DS_CONTROL, CONTROLS};
const TemplateRegistration REGISTERED{TEMPLATE};

} // namespace

BEGIN_MESSAGE_MAP(FavoritesView, CDialogEx)
ON_BN_CLICKED(IDC_MOUNT_FAVORITE, &FavoritesView::OnMountFavorite)
ON_NOTIFY(NM_DBLCLK, IDC_FAVORITES_LIST, &FavoritesView::OnFavoriteDoubleClick)
ON_BN_CLICKED(IDC_REMOVE_FAVORITE, &FavoritesView::OnRemoveFavorite)
END_MESSAGE_MAP()

FavoritesView::FavoritesView(FavoritesModel& model, CWnd* parent)
    : CDialogEx(TEMPLATE, parent), View<FavoritesView>(model)
{
}

void FavoritesView::DoDataExchange(CDataExchange* dx)
{
    CDialogEx::DoDataExchange(dx);
    DDX_Control(dx, IDC_FAVORITES_LIST, list_);
    DDX_Control(dx, IDC_MOUNT_FAVORITE, mount_);
}

BOOL FavoritesView::OnInitDialog()
{
    // Runs DoDataExchange, which attaches list_ and mount_; the code below uses both.
    CDialogEx::OnInitDialog();
    // The list takes the page's growth; the buttons keep to its right edge.
    layout_.Create(this);
    layout_.AddItem(IDC_FAVORITES_LIST, CMFCDynamicLayout::MoveNone(),
                    CMFCDynamicLayout::SizeHorizontalAndVertical(100, 100));
    for (const int button : {IDC_MOUNT_FAVORITE, IDC_REMOVE_FAVORITE})
        layout_.AddItem(button, CMFCDynamicLayout::MoveHorizontal(100), CMFCDynamicLayout::SizeNone());
    list_.InsertColumn(0, "Letter", LVCFMT_LEFT, 50, 0);
    list_.InsertColumn(1, "Path", LVCFMT_LEFT, 400, 1);
    // A long path keeps its file name in sight; the tooltip shows it whole.
    list_.CutInMiddle(1);
    list_.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    // Set only once the columns stand, since UpdateView writes to column 1. The first fill follows
    // at once, as the store may have held favourites before this page existed.
    columnsReady_ = true;
    UpdateView();
    // Without a driver only mounting is disabled; removing a favourite touches just the store.
    if (!GetDriverControl())
        mount_.EnableWindow(FALSE);
    return TRUE;
}

void FavoritesView::UpdateView()
{
    if (!columnsReady_)
        return;
    // Rows are rebuilt from nothing, which keeps row numbers equal to store indexes after an erase
    // in the middle.
    list_.DeleteAllItems();
    int row = 0;
    for (const FavoriteImage& favorite : GetFavoritesManager().Favorites) {
        const int item = list_.InsertItem(row++, Utf16ToUtf8(std::u16string(1, favorite.driveLetter)));
        list_.SetItemText(item, 1, favorite.imagePath);
    }
}

void FavoritesView::OnMountFavorite()
{
    const int mark = list_.GetSelectionMark();
    const std::vector<FavoriteImage>& favorites = GetFavoritesManager().Favorites;
    // The mark is -1 when no row was chosen; the sign is tested first because the cast would turn
    // -1 into a huge index.
    if (mark < 0 || static_cast<std::size_t>(mark) >= favorites.size())
        return;
    DialogMountFavorite dialog(favorites[static_cast<std::size_t>(mark)], this);
    dialog.DoModal();
}

void FavoritesView::OnFavoriteDoubleClick(NMHDR* nm, LRESULT* result)
{
    const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(nm);
    const std::vector<FavoriteImage>& favorites = GetFavoritesManager().Favorites;
    // A disabled mount button does not stop a double-click on the list, so the driver is tested
    // here too. iItem is -1 when the click fell outside the rows.
    if (GetDriverControl() && activate->iItem >= 0 && static_cast<std::size_t>(activate->iItem) < favorites.size()) {
        DialogMountFavorite dialog(favorites[static_cast<std::size_t>(activate->iItem)], this);
        dialog.DoModal();
    }
    *result = 0;
}

void FavoritesView::OnRemoveFavorite()
{
    // Asked besides the mark, which can still name a row after the selection is cleared.
    if (list_.GetSelectedCount() == 0)
        return;
    if (AfxMessageBox("Do you want to remove selected favorite image?", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    FavoritesManager& store = GetFavoritesManager();
    // Read after the question is answered, so that mark and size describe the list as it is when
    // the entry is erased.
    const int mark = list_.GetSelectionMark();
    if (mark < 0 || static_cast<std::size_t>(mark) >= store.Favorites.size())
        return;
    store.Favorites.erase(store.Favorites.begin() + mark);
    // Erasing from the vector notifies nobody; without this emission the page would keep showing
    // the removed row, and later rows would be off by one.
    store.Changed();
}
