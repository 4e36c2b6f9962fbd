/*
 * Finds another program's windows over an Xlib connection, reads their geometry, and makes key and
 * pointer events with XTEST functions loaded at run time. The constructor opens the display and
 * resolves the function pointers; the key and pointer methods call through them without a check,
 * so UnavailableReason() must be empty first. Key events name no window and go to whatever has the
 * focus, so Focus comes before typing. XSync after the events means that the server has processed
 * them, not that the target program has reacted.
 */
#include "XInput.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <chrono>
#include <iterator>
#include <string>
#include <dlfcn.h>
#include <thread>

namespace WindowTest {

namespace {

// The header holds the connection as void*, so files that include it do not pull in Xlib's names
// and macros.
Display* Dpy(void* display) { return static_cast<Display*>(display); }

pid_t WindowPid(Display* display, Window window)
{
    // True asks only for an existing atom: None means that no client has named this property yet,
    // so no window can carry it.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None)
        return 0;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    pid_t pid = 0;
    // Xlib returns format 32 items as an array of unsigned long, 8 bytes each on 64-bit Linux,
    // hence the read through that type. A missing property or one of another type still gives
    // Success, but with a count of 0.
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        data != nullptr && format == 32 && count == 1)
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    // Freed apart from the checks above, since data can be allocated even when they reject it.
    if (data != nullptr)
        XFree(data);
    return pid;
}

std::string WindowTitle(Display* display, Window window)
{
    char* name = nullptr;
    std::string title;
    // Without a name the title stays empty, so such a window matches only a search for an empty
    // title.
    if (XFetchName(display, window, &name) && name != nullptr)
        title = name;
    if (name != nullptr)
        XFree(name);
    return title;
}

} // namespace

XInput::XInput()
{
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        unavailable_ = "no display";
        return;
    }
    // Loaded here rather than linked, so the program still starts where the library is missing and
    // can report the reason.
    library_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (library_ != nullptr) {
        fakeKey_ =
            reinterpret_cast<int (*)(void*, unsigned int, int, unsigned long)>(dlsym(library_, "XTestFakeKeyEvent"));
        fakeButton_ =
            reinterpret_cast<int (*)(void*, unsigned int, int, unsigned long)>(dlsym(library_, "XTestFakeButtonEvent"));
        fakeMotion_ =
            reinterpret_cast<int (*)(void*, int, int, int, unsigned long)>(dlsym(library_, "XTestFakeMotionEvent"));
    }
    int opcode = 0;
    int event = 0;
    int error = 0;
    // Both halves are needed: the client library may load while the server at the other end lacks
    // the extension.
    if (fakeKey_ == nullptr || fakeButton_ == nullptr || fakeMotion_ == nullptr ||
        !XQueryExtension(Dpy(display_), "XTEST", &opcode, &event, &error))
        unavailable_ = "the X server's test extension (libXtst.so.6, XTEST) is not available to make key events";
}

XInput::~XInput()
{
    // The display closes before the library is unloaded, because libXtst hooks its own cleanup
    // into XCloseDisplay and that code must still be mapped.
    if (display_ != nullptr)
        XCloseDisplay(Dpy(display_));
    if (library_ != nullptr)
        dlclose(library_);
}

unsigned long XInput::FindWindow(pid_t pid, const std::string& title) const
{
    Display* display = Dpy(display_);
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    Window found = 0;
    // Looks only at direct children of the root, so a window placed inside a window manager's
    // frame is not found. Children come bottom to top: of two matches the lower one wins.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && found == 0; ++i) {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, children[i], &attributes) && attributes.map_state == IsViewable &&
                WindowPid(display, children[i]) == pid && WindowTitle(display, children[i]) == title)
                found = children[i];
        }
        if (children != nullptr)
            XFree(children);
    }
    return found;
}

unsigned long XInput::WaitForWindow(pid_t pid, const std::string& title) const
{
    // The steady clock keeps the limit true if the wall time is changed. With 50 ms pauses this
    // makes at most about 1200 searches.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const unsigned long found = FindWindow(pid, title); found != 0)
            return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}

bool XInput::IsShown(unsigned long window) const
{
    XWindowAttributes attributes{};
    // IsViewable also requires every ancestor to be mapped, so a mapped window in a hidden parent
    // counts as not shown.
    return XGetWindowAttributes(Dpy(display_), window, &attributes) && attributes.map_state == IsViewable;
}

std::string XInput::Size(unsigned long window) const
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(Dpy(display_), window, &attributes))
        return {};
    return std::to_string(attributes.width) + "x" + std::to_string(attributes.height);
}

bool XInput::OnScreen(unsigned long window) const
{
    Display* display = Dpy(display_);
    XWindowAttributes attributes{};
    XWindowAttributes screen{};
    int left = 0;
    int top = 0;
    Window child = 0;
    // The attributes give a position relative to the parent; translating the corner (0, 0) gives
    // it relative to the root.
    if (!XGetWindowAttributes(display, window, &attributes) ||
        !XGetWindowAttributes(display, DefaultRootWindow(display), &screen) ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &left, &top, &child))
        return false;
    // Touching the edge is allowed: on a screen 1920 wide, a window 800 wide fits at left 1120 but
    // not at 1121.
    return left >= 0 && top >= 0 && left + attributes.width <= screen.width && top + attributes.height <= screen.height;
}

// Modifiers go down in the order given and come up in reverse. Unlike Key, this adds no Shift by
// itself, so pass XK_Shift_L where the key needs it.
void XInput::Chord(std::initializer_list<unsigned long> modifiers, unsigned long keysym) const
{
    Display* display = Dpy(display_);
    for (const unsigned long modifier : modifiers)
        fakeKey_(display, XKeysymToKeycode(display, modifier), True, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display, keysym);
    // Code 0 means that no key gives this keysym; the modifiers are still released below, so none
    // stays held.
    if (code != 0) {
        fakeKey_(display, code, True, CurrentTime);
        fakeKey_(display, code, False, CurrentTime);
    }
    for (auto modifier = std::rbegin(modifiers); modifier != std::rend(modifiers); ++modifier)
        fakeKey_(display, XKeysymToKeycode(display, *modifier), False, CurrentTime);
    XSync(display, False);
}

void XInput::Hover(unsigned long window, int x, int y) const
{
    Display* display = Dpy(display_);
    int left = 0;
    int top = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &left, &top, &child))
        return;
    // XTEST moves the pointer in screen coordinates: with the window at (300, 200), (10, 20)
    // becomes (310, 220).
    fakeMotion_(display, DefaultScreen(display), left + x, top + y, CurrentTime);
    XSync(display, False);
}

void XInput::Focus(unsigned long window) const
{
    // The window must be viewable, or the server answers with a BadMatch error; wait until it is
    // shown first.
    XSetInputFocus(Dpy(display_), window, RevertToPointerRoot, CurrentTime);
    XSync(Dpy(display_), False);
}

// Compares the keysym with what the key gives unshifted: 'A' finds the key whose plain level is
// 'a', so Shift is held, while 'a' matches and goes alone. A keysym that no key gives is skipped.
void XInput::Key(unsigned long keysym) const
{
    Display* display = Dpy(display_);
    const KeyCode code = XKeysymToKeycode(display, keysym);
    if (code == 0)
        return;
    // A character that the key gives only with Shift (capitals, '_', ':').
    const bool shift = XkbKeycodeToKeysym(display, code, 0, 0) != keysym;
    const KeyCode shiftCode = XKeysymToKeycode(display, XK_Shift_L);
    if (shift)
        fakeKey_(display, shiftCode, True, CurrentTime);
    fakeKey_(display, code, True, CurrentTime);
    fakeKey_(display, code, False, CurrentTime);
    if (shift)
        fakeKey_(display, shiftCode, False, CurrentTime);
    XSync(display, False);
}

void XInput::Type(const std::string& text) const
{
    for (const char c : text) {
        if (c == '\t')
            Key(XK_Tab);
        else if (c == '\n')
            Key(XK_Return);
        else
            Key(static_cast<unsigned char>(c)); // printable ASCII: the keysym is the character
    }
}

void XInput::Click(unsigned long window, int x, int y) const
{
    Display* display = Dpy(display_);
    XWindowAttributes attributes{};
    int left = 0;
    int top = 0;
    Window child = 0;
    if (!XGetWindowAttributes(display, window, &attributes) ||
        !XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &left, &top, &child))
        return;
    // The motion comes first because a button event has no position and lands where the pointer
    // is. In a window 800 wide, x = -10 becomes 790, and -1 is the last column.
    fakeMotion_(display, DefaultScreen(display), left + (x < 0 ? attributes.width + x : x),
                top + (y < 0 ? attributes.height + y : y), CurrentTime);
    fakeButton_(display, 1, True, CurrentTime);
    fakeButton_(display, 1, False, CurrentTime);
    XSync(display, False);
}

void XInput::Alt(char letter) const
{
    Display* display = Dpy(display_);
    const KeyCode alt = XKeysymToKeycode(display, XK_Alt_L);
    fakeKey_(display, alt, True, CurrentTime);
    // Key adds Shift for a capital, so pass a lower-case letter for plain Alt.
    Key(static_cast<unsigned char>(letter));
    fakeKey_(display, alt, False, CurrentTime);
    XSync(display, False);
}

} // namespace WindowTest
