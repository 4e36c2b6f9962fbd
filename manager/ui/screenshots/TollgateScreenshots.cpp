// tollgate-screenshots: runs the manager's main window as the program does and saves pictures of
// it (both tabs) and of the about box as PNG files into the folder given, for the README. Run it
// on a display with the driver running and an image mounted (scripts/screenshots.sh does so).
// With a file name after the folder it saves only the images tab, as that file (the window on a
// scaled screen, a long path in the list).
#include <cstdio>
#include <exception>
#include <string>

#include <wx/window.h>

#include "manager/ui/Resource.h"
#include "manager/ui/TollgateApp.h"
#include "manager/ui/TollgateDlg.h"
#include "platform/ui/testing/UiTesting.h"
#include "platform/ui/testing/WindowShot.h"

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER [NAME.png]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::string only = argc == 3 ? argv[2] : "";
    if (!AfxWinInit(argc, argv)) {
        std::fprintf(stderr, "%s: no display\n", argv[0]);
        return 1;
    }
    CTollgateApp app;
    std::string failure;
    WhenModal([&](CWnd& window) {
        auto& dialog = dynamic_cast<CTollgateDlg&>(window);
        MainTab& tabs = dialog.Tabs();
        try {
            if (!only.empty()) {
                SaveSettledWindowShot(dialog.GetSafeHwnd(), folder + "/" + only);
                PressEscape(dialog);
                return;
            }
            (void)ClickListRow(tabs.Images(), IDC_IMAGES_LIST, 0);
            SaveSettledWindowShot(dialog.GetSafeHwnd(), folder + "/main-images.png");
            (void)ClickTab(tabs, 1);
            SaveSettledWindowShot(dialog.GetSafeHwnd(), folder + "/main-favorites.png");
            (void)ClickTab(tabs, 0);
            WhenModal([&](CWnd& about) {
                try {
                    SaveSettledWindowShot(about.GetSafeHwnd(), folder + "/about.png");
                } catch (const std::exception& error) {
                    failure = error.what();
                }
                (void)Click(about, IDOK);
            });
            dialog.SendSysCommand(IDM_ABOUTBOX);
        } catch (const std::exception& error) {
            failure = error.what();
        }
        PressEscape(dialog);
    });
    app.InitInstance();
    AfxWinTerm();
    if (!failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], failure.c_str());
        return 1;
    }
    return 0;
}
