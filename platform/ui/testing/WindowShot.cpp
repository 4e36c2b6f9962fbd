// The picture is read from the X server (the toolkit's window is an X window here), so that it
// shows exactly the pixels of the window's client area, wherever the window manager put it.
#include "platform/ui/testing/WindowShot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/toplevel.h>
#include <wx/window.h>

namespace {

// GTK and GDK are loaded with the toolkit; their few calls needed here are looked up, so that
// building needs no GTK headers.
template <class Fn>
Fn Lookup(const char* name)
{
    void* symbol = dlsym(RTLD_DEFAULT, name);
    if (!symbol)
        throw std::runtime_error(std::string("window shot: the toolkit has no ") + name);
    return reinterpret_cast<Fn>(symbol);
}

struct XWindowOf {
    Display* display;
    ::Window window;
};

// The X window of a GTK widget.
XWindowOf XWindow(void* widget)
{
    using GetWindow = void* (*)(void*);
    using GetDisplay = void* (*)(void*);
    using GetXDisplay = Display* (*)(void*);
    using GetXid = unsigned long (*)(void*);
    void* gdkWindow = Lookup<GetWindow>("gtk_widget_get_window")(widget);
    if (!gdkWindow)
        throw std::runtime_error("window shot: the window is not realised");
    void* gdkDisplay = Lookup<GetDisplay>("gdk_window_get_display")(gdkWindow);
    return {Lookup<GetXDisplay>("gdk_x11_display_get_xdisplay")(gdkDisplay),
            static_cast<::Window>(Lookup<GetXid>("gdk_x11_window_get_xid")(gdkWindow))};
}

// The window being pictured stays enabled while the others are disabled for the yield: a disabled
// window is drawn greyed.
void Yield(wxWindow* top)
{
    if (wxTheApp)
        wxTheApp->SafeYieldFor(top, wxEVT_CATEGORY_ALL);
}

int Shift(unsigned long mask)
{
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

// The pixels of rect of the X window, as PNG.
void SavePixels(const XWindowOf& x, const wxRect& rect, const std::string& pngPath)
{
    const auto destroy = [](XImage* image) { XDestroyImage(image); };
    std::unique_ptr<XImage, decltype(destroy)> pixels(XGetImage(x.display, x.window, rect.x, rect.y,
                                                                static_cast<unsigned>(rect.width),
                                                                static_cast<unsigned>(rect.height), AllPlanes, ZPixmap),
                                                      destroy);
    if (!pixels)
        throw std::runtime_error("window shot: cannot read the window's pixels");
    wxImage image(rect.width, rect.height);
    const int red = Shift(pixels->red_mask);
    const int green = Shift(pixels->green_mask);
    const int blue = Shift(pixels->blue_mask);
    for (int py = 0; py < rect.height; ++py) {
        for (int px = 0; px < rect.width; ++px) {
            const unsigned long p = XGetPixel(pixels.get(), px, py);
            image.SetRGB(px, py, static_cast<unsigned char>((p & pixels->red_mask) >> red),
                         static_cast<unsigned char>((p & pixels->green_mask) >> green),
                         static_cast<unsigned char>((p & pixels->blue_mask) >> blue));
        }
    }
    if (!image.SaveFile(wxString::FromUTF8(pngPath.c_str()), wxBITMAP_TYPE_PNG)) {
        throw std::runtime_error("window shot: cannot write " + pngPath);
    }
}

} // namespace

void SaveSettledWindowShot(wxWindow* window, const std::string& pngPath)
{
    if (!window)
        throw std::runtime_error("window shot: no window");
    wxWindow* top = wxGetTopLevelParent(window);
    if (!top)
        throw std::runtime_error("window shot: the window has no top-level window");
    using GetWindow = void* (*)(void*);
    using FocusWindow = void (*)(void*, std::uint32_t);
    if (void* gdkWindow = Lookup<GetWindow>("gtk_widget_get_window")(top->GetHandle()))
        Lookup<FocusWindow>("gdk_window_focus")(gdkWindow, 0);
    const wxSize size = window->GetClientSize();
    window->WarpPointer(size.x - 2, size.y - 2);
    const auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    while (std::chrono::steady_clock::now() < settled) {
        Yield(top);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    SaveWindowShot(window, pngPath);
}

void SaveWindowShot(wxWindow* window, const std::string& pngPath)
{
    if (!window)
        throw std::runtime_error("window shot: no window");
    wxWindow* top = wxGetTopLevelParent(window);
    if (!top)
        throw std::runtime_error("window shot: the window has no top-level window");
    top->Show();
    top->Raise();
    const XWindowOf x = XWindow(top->GetHandle());
    // Wait until the server shows the window, then have everything painted.
    for (int i = 0; i < 500; ++i) {
        Yield(top);
        XSync(x.display, False);
        XWindowAttributes attributes;
        if (XGetWindowAttributes(x.display, x.window, &attributes) && attributes.map_state == IsViewable)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    top->Refresh();
    top->Update();
    for (int i = 0; i < 5; ++i)
        Yield(top);
    XSync(x.display, False);

    // The part of the client area that window covers.
    wxRect rect(wxPoint(0, 0), window->GetSize());
    if (window != top) {
        for (wxWindow* w = window; w && w != top; w = w->GetParent())
            rect.Offset(w->GetPosition() + w->GetClientAreaOrigin() - wxPoint(0, 0));
        rect.Offset(-window->GetClientAreaOrigin());
    } else {
        rect.SetSize(top->GetClientSize());
    }
    if (rect.IsEmpty())
        throw std::runtime_error("window shot: the window has no size");
    // At a scale above 1 (GDK_SCALE) the server's pixels are that many times the window's units.
    const double scale = top->GetContentScaleFactor();
    if (scale > 1.0)
        rect = wxRect(static_cast<int>(rect.x * scale), static_cast<int>(rect.y * scale),
                      static_cast<int>(rect.width * scale), static_cast<int>(rect.height * scale));
    SavePixels(x, rect, pngPath);
}

void SaveNativeWindowShot(void* gtkWindow, const std::string& pngPath)
{
    const XWindowOf x = XWindow(gtkWindow);
    XWindowAttributes attributes{};
    for (int i = 0; i < 500; ++i) {
        XSync(x.display, False);
        if (XGetWindowAttributes(x.display, x.window, &attributes) && attributes.map_state == IsViewable)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XSync(x.display, False);
    SavePixels(x, wxRect(0, 0, attributes.width, attributes.height), pngPath);
}
