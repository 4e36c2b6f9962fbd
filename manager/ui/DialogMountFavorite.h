// "Mount favorite image" (template 112): mounts a remembered image with its drive letter and
// options, which the user may change for this mount only; the favourite itself stays as it is.
#pragma once
#include <string>
#include <vector>

#include "manager/core/FavoritesManager.h"
#include "platform/ui/ComboBox.h"
#include "platform/ui/Dialog.h"

class DialogMountFavorite : public CDialogEx {
public:
    DialogMountFavorite(const FavoriteImage& favorite, CWnd* parent = nullptr);

    // The letters offered, in the combo box's order.
    const std::vector<char16_t>& OfferedLetters() const noexcept { return letters_; }

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    // Mounts with the dialog's path, options, letter, password and key files; stays open,
    // mounting nothing, when no letter is free, when they do not open the image or on an error.
    void OnOK() override;

private:
    void OnChangePassword();
    void OnKeyFiles();

    std::string imagePath_;
    int readOnly_;
    int removable_;
    int useMountManager_;
    int preserveTimestamp_;
    CComboBox letter_;
    std::vector<char16_t> letters_;
    // A copy: the store may change while the dialog is open, and nothing here writes to it.
    const FavoriteImage favorite_;
    std::vector<std::string> keyFiles_;

    DECLARE_MESSAGE_MAP()
};
