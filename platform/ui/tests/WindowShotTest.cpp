// A picture of a dialog shows what the framework drew: the progress bar in the colour it was given.
#include <filesystem>
#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/window.h>
#include "platform/ui/WindowFramework.h"
#include "platform/ui/testing/UiTesting.h"
#include "platform/ui/testing/WindowShot.h"

namespace {

const ControlTemplate kControls[] = {
    {ControlKind::ProgressBar, 1005, 19, 20, 138, 10, nullptr, PBS_SMOOTH},
    {ControlKind::PushButton, IDOK, 60, 40, 50, 14, "OK", BS_DEFPUSHBUTTON},
};
const DialogTemplate kTemplate{150, "Picture", 176, 60, WS_POPUP | WS_CAPTION | WS_SYSMENU, kControls};

TEST(WindowShot, SavesWhatIsOnTheDisplayAsPng)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("quillon-shot-" + std::to_string(getpid()) + ".png");
    CDialogEx dialog(kTemplate);
    wxRect bar;
    wxSize window;
    WhenModal([&](CWnd& dlg) {
        auto* progress = static_cast<CProgressCtrl*>(dlg.GetDlgItem(1005));
        progress->SetPos(75);
        progress->SetBarColor(RGB(129, 255, 0));
        // The bar in the picture's coordinates: the picture starts at the window's outer corner.
        bar = progress->m_hWnd->GetScreenRect();
        bar.Offset(-dlg.m_hWnd->GetScreenPosition());
        window = dlg.m_hWnd->GetScreenRect().GetSize();
        SaveWindowShot(dlg.m_hWnd, file.string());
        EXPECT_TRUE(Click(dlg, IDOK));
    });
    EXPECT_EQ(dialog.DoModal(), IDOK);
    wxImage image;
    ASSERT_TRUE(image.LoadFile(file.string(), wxBITMAP_TYPE_PNG));
    std::filesystem::remove(file);
    EXPECT_EQ(image.GetSize(), window);
    // Inside the filled three quarters: the bar's colour; in the last quarter: not.
    const int y = bar.y + bar.height / 2;
    const int filled = bar.x + bar.width / 2;
    EXPECT_EQ(image.GetRed(filled, y), 129);
    EXPECT_EQ(image.GetGreen(filled, y), 255);
    EXPECT_EQ(image.GetBlue(filled, y), 0);
    const int empty = bar.x + bar.width * 9 / 10;
    EXPECT_NE(image.GetGreen(empty, y) == 255 && image.GetRed(empty, y) == 129, true);
}

} // namespace
