// tollgate-message-screenshots: pictures of the manager's message boxes as the toolkit shows them,
// saved as PNG files into the folder given, for the README: a dismount refused because a program
// holds the disk (named, with what to do), the summary of "Dismount all", and the question before
// a header backup is written over an image. Run it with the driver running, the first image listed
// mounted and held busy, and the image given not mounted; nothing is changed (every question is
// answered No). scripts/screenshots.sh does so.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "manager/core/HeaderMaintenance.h"
#include "manager/ui/MountResource.h"
#include "manager/ui/Resource.h"
#include "manager/ui/TollgateApp.h"
#include "manager/ui/TollgateDlg.h"
#include "manager/ui/screenshots/MessageBoxShots.h"
#include "platform/ui/testing/UiTesting.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER IMAGE\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::filesystem::path image = std::filesystem::absolute(argv[2]);
    const std::filesystem::path backup = image.parent_path() / (image.stem().string() + ".imghdr");
    if (!AfxWinInit(argc, argv)) {
        std::fprintf(stderr, "%s: no display\n", argv[0]);
        return 1;
    }
    std::string failure;
    try {
        BackupImageHeaderFile(image, backup, HEADER_BACKUP_V4_SIZE);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    CTollgateApp app;
    MessageBoxShots shots;
    WhenModal([&](CWnd& window) {
        auto& dialog = dynamic_cast<CTollgateDlg&>(window);
        ImagesView& page = dialog.Tabs().Images();
        (void)ClickListRow(page, IDC_IMAGES_LIST, 0);
        shots.Picture(folder + "/dismount-busy.png", IDNO);
        (void)Click(page, IDC_DISMOUNT_IMAGE);
        shots.Picture(folder + "/dismount-all.png", IDOK);
        (void)Click(page, IDC_DISMOUNT_ALL);
        WhenModal([&](CWnd& wizard) {
            (void)TypeText(wizard, IDC_MOUNT_PATH, image.string());
            shots.Picture("", IDNO); // no backup of the current header first
            shots.ChooseFile(backup.string());
            shots.Picture(folder + "/restore-question.png", IDNO);
            (void)Click(wizard, IDC_MOUNT_RESTORE_HEADER);
            PressEscape(wizard);
        });
        (void)Click(page, IDC_MOUNT_IMAGE);
        PressEscape(dialog);
    });
    app.InitInstance();
    AfxWinTerm();
    std::error_code ignored;
    std::filesystem::remove(backup, ignored);
    if (failure.empty())
        failure = shots.Failure();
    if (!failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], failure.c_str());
        return 1;
    }
    return 0;
}
