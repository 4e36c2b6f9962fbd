/*
 * Renders the icon from one SVG drawing, as a scalable bundle and as window icons in fixed square
 * sizes from 16 to 128.
 */
#include "manager/ui/ApplicationIcon.h"

#include <wx/icon.h>

wxBitmapBundle ApplicationIconBundle() { return wxBitmapBundle::FromSVG(APPLICATION_ICON_SVG, wxSize(32, 32)); }

wxIconBundle ApplicationIcons()
{
    const wxBitmapBundle drawing = ApplicationIconBundle();
    wxIconBundle icons;
    for (const int size : {16, 24, 32, 48, 64, 128}) {
        wxIcon icon;
        icon.CopyFromBitmap(drawing.GetBitmap(wxSize(size, size)));
        icons.AddIcon(icon);
    }
    return icons;
}
