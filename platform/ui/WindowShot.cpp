/*
 * Brings a window to the front, lets it paint, then copies its rectangle from the screen into a
 * PNG file. The pixels come from the screen, so whatever covers the window is in the picture too.
 */
#include "platform/ui/WindowShot.h"

#include <stdexcept>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>
#include <wx/toplevel.h>
#include <wx/window.h>

void SaveWindowShot(wxWindow* window, const std::string& pngPath) {
    if (!window) throw std::runtime_error("window shot: no window");
    wxWindow* top = wxGetTopLevelParent(window);
    if (top) {
        top->Show();
        top->Raise();
    }
    window->Refresh();
    window->Update();
    if (wxTheApp) {
        // Showing and painting depend on events from the display, so several rounds are handled
        // before reading.
        for (int i = 0; i < 10; ++i) wxTheApp->SafeYieldFor(nullptr, wxEVT_CATEGORY_ALL);
    }
    const wxRect rect = window->GetScreenRect();
    if (rect.IsEmpty()) throw std::runtime_error("window shot: the window has no size");
    wxBitmap bitmap(rect.GetSize(), 24);
    {
        // The block ends the memory DC's hold on the bitmap before it is converted.
        wxScreenDC screen;
        wxMemoryDC memory(bitmap);
        if (!memory.Blit(0, 0, rect.width, rect.height, &screen, rect.x, rect.y)) {
            throw std::runtime_error("window shot: cannot read the screen");
        }
    }
    if (!bitmap.ConvertToImage().SaveFile(wxString::FromUTF8(pngPath.c_str()), wxBITMAP_TYPE_PNG)) {
        throw std::runtime_error("window shot: cannot write " + pngPath);
    }
}
