// The application icon (resource 128): a drawing of this project's own, kept as SVG source in
// res/tollgate.svg and compiled into the program.
#pragma once
#include <wx/bmpbndl.h>
#include <wx/iconbndl.h>

extern const char APPLICATION_ICON_SVG[];

// The drawing at any size.
wxBitmapBundle ApplicationIconBundle();
// The window icons at the sizes the desktop asks for.
wxIconBundle ApplicationIcons();
