// tollgate-create-screenshots: pictures of the create wizard's two steps, the format progress
// dialog while an image is being filled, and the password generator, saved as PNG files into the
// folder given, for the README. The images it makes go into the second folder given; the one
// being filled for the picture is cancelled and removed. scripts/screenshots.sh runs it on a
// private display with a private configuration folder.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/window.h>

#include "manager/core/RandomGenerator.h"
#include "manager/ui/CreateResource.h"
#include "manager/ui/CreateWizard.h"
#include "manager/ui/DialogGenPassword.h"
#include "platform/ui/ProgressCtrl.h"
#include "platform/ui/WinApp.h"
#include "platform/ui/testing/UiTesting.h"
#include "platform/ui/testing/WindowShot.h"

namespace {

// The bar of the progress dialog once it has reached `position` (the creation runs meanwhile).
void WaitForProgress(CWnd& dialog, int position)
{
    auto* bar = dynamic_cast<CProgressCtrl*>(CWnd::FromHandle(FindControl(dialog, IDC_FORMAT_PROGRESS)));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (bar != nullptr && bar->GetPos() < position && std::chrono::steady_clock::now() < deadline) {
        wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER IMAGE_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::filesystem::path images = argv[2];
    if (!AfxWinInit(argc, argv)) {
        std::fprintf(stderr, "%s: no display\n", argv[0]);
        return 1;
    }
    // The generator's waiting dialog is not part of these pictures.
    GetRandomGenerator()->SetInitialized(true);
    // Answers the cancelled creation's question with Yes: the partly filled file is deleted.
    ScriptedResponder answers;
    answers.Answer(IDYES);
    std::string failure;
    const std::filesystem::path image = images / "private.img";
    {
        CreateWizard wizard;
        WhenModal([&](CWnd& dialog) {
            try {
                (void)TypeText(dialog, IDC_CREATE_PATH, image.string());
                (void)TypeText(dialog, IDC_CREATE_SIZE, "2048");
                SaveSettledWindowShot(dialog.GetSafeHwnd(), folder + "/create-step1.png");
                (void)Click(dialog, ID_WIZNEXT);
                (void)TypeText(dialog, IDC_CREATE_PASSWORD, "Tall ships 4 the Harbour!");
                (void)TypeText(dialog, IDC_CREATE_CONFIRM, "Tall ships 4 the Harbour!");
                SaveSettledWindowShot(dialog.GetSafeHwnd(), folder + "/create-step2.png");
                WhenModal([&](CWnd& progress) {
                    try {
                        WaitForProgress(progress, 40);
                        SaveSettledWindowShot(progress.GetSafeHwnd(), folder + "/format-progress.png");
                    } catch (const std::exception& error) {
                        failure = error.what();
                    }
                    (void)Click(progress, IDCANCEL);
                });
                (void)Click(dialog, ID_WIZFINISH);
            } catch (const std::exception& error) {
                failure = error.what();
                PressEscape(dialog);
            }
        });
        wizard.DoModal();
    }
    std::error_code ignored;
    std::filesystem::remove(image, ignored);
    {
        DialogGenPassword generator;
        WhenModal([&](CWnd& dialog) {
            try {
                (void)Click(dialog, IDC_GEN_SPECIAL);
                (void)Click(dialog, IDC_GEN_GENERATE);
                SaveSettledWindowShot(dialog.GetSafeHwnd(), folder + "/generate-password.png");
            } catch (const std::exception& error) {
                failure = error.what();
            }
            (void)Click(dialog, IDOK);
        });
        generator.DoModal();
    }
    AfxWinTerm();
    if (!failure.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], failure.c_str());
        return 1;
    }
    return 0;
}
