// tollgate-mount-screenshots: pictures of the mount wizard's two steps, the key-files,
// change-password, favourite's mount and header backup dialogs, saved as PNG files into the
// folder given, for the README. The image given (not mounted) is opened with the password read
// from standard input; nothing is mounted or changed. scripts/screenshots.sh runs it on a private
// display under a private root and configuration folder.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>

#include <wx/textctrl.h>
#include <wx/window.h>

#include "base/SecureZero.h"
#include "crypto/PasswordBuffer.h"
#include "manager/core/FavoritesManager.h"
#include "manager/core/RandomGenerator.h"
#include "manager/ui/DialogBackupHeader.h"
#include "manager/ui/DialogChangePassword.h"
#include "manager/ui/DialogMountFavorite.h"
#include "manager/ui/KeyFilesDialog.h"
#include "manager/ui/MountResource.h"
#include "manager/ui/MountWizard.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/testing/UiTesting.h"
#include "platform/ui/testing/WindowShot.h"

namespace {

// The caret in an edit, its text not selected.
void PutCaret(CWnd& dialog, int id)
{
    if (auto* edit = dynamic_cast<wxTextCtrl*>(FindControl(dialog, id))) {
        edit->SetFocus();
        edit->SelectNone();
        edit->SetInsertionPointEnd();
    }
}

// Runs dialog modally; show fills it and takes its picture; the dialog is then cancelled.
void Picture(CDialogEx& dialog, std::string& failure, const std::function<void(CWnd&)>& show)
{
    WhenModal([&](CWnd& window) {
        try {
            show(window);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        PressEscape(window);
    });
    dialog.DoModal();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER IMAGE < password\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::filesystem::path image = std::filesystem::absolute(argv[2]);
    std::string password;
    std::getline(std::cin, password);
    if (!AfxWinInit(argc, argv)) {
        std::fprintf(stderr, "%s: no display\n", argv[0]);
        return 1;
    }
    // The generator's waiting dialog is not part of these pictures.
    GetRandomGenerator()->SetInitialized(true);
    ScriptedResponder answers;
    std::string failure;
    const std::string documents = image.parent_path().string();

    {
        MountWizard wizard;
        Picture(wizard, failure, [&](CWnd& sheet) {
            (void)TypeText(sheet, IDC_MOUNT_PATH, image.string());
            (void)TypeText(sheet, IDC_MOUNT_PASSWORD, password);
            SaveSettledWindowShot(sheet.GetSafeHwnd(), folder + "/mount-step1.png");
            (void)Click(sheet, ID_WIZNEXT);
            (void)Click(sheet, IDC_MOUNT_ADD_TO_FAVORITES);
            SaveSettledWindowShot(sheet.GetSafeHwnd(), folder + "/mount-step2.png");
        });
    }
    {
        KeyFilesDialog keyFiles({documents + "/holiday.jpg", documents + "/notes.txt"});
        Picture(keyFiles, failure, [&](CWnd& dialog) {
            (void)ClickListRow(dialog, IDC_KEY_FILES_LIST, 1);
            SaveSettledWindowShot(dialog.GetSafeHwnd(), folder + "/key-files.png");
        });
    }
    {
        const Tessel::PasswordBuffer current({}, password.data(), static_cast<std::uint32_t>(password.size()));
        DialogChangePassword change(current.data(), current.length(), image.string());
        Picture(change, failure, [&](CWnd& dialog) {
            (void)TypeText(dialog, IDC_CHANGE_PASSWORD, "Lanterns over 7 bridges");
            (void)TypeText(dialog, IDC_CHANGE_CONFIRM, "Lanterns over 7 bridges");
            SaveSettledWindowShot(dialog.GetSafeHwnd(), folder + "/change-password.png");
        });
    }
    {
        DialogMountFavorite favorite(FavoriteImage{image.string(), u'S', true, false, true, true});
        Picture(favorite, failure, [&](CWnd& dialog) {
            (void)TypeText(dialog, IDC_FAVORITE_PASSWORD, password);
            PutCaret(dialog, IDC_FAVORITE_PASSWORD);
            SaveSettledWindowShot(dialog.GetSafeHwnd(), folder + "/mount-favorite.png");
        });
    }
    {
        DialogBackupHeader backup(image.string());
        Picture(backup, failure, [&](CWnd& dialog) {
            (void)TypeText(dialog, IDC_BACKUP_PASSWORD, password);
            (void)Click(dialog, IDC_BACKUP_OPEN_IMAGE);
            (void)TypeText(dialog, IDC_BACKUP_PATH, documents + "/archive.imghdr");
            PutCaret(dialog, IDC_BACKUP_PASSWORD);
            SaveSettledWindowShot(dialog.GetSafeHwnd(), folder + "/backup-header.png");
        });
    }
    AfxWinTerm();
    Base::SecureZero(password.data(), password.size());
    if (!failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], failure.c_str());
        return 1;
    }
    return 0;
}
