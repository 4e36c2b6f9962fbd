// Input to another program's windows on the test's display, as a user's keyboard and mouse give
// it: events made by the X server's test extension (XTEST).
#pragma once
#include <initializer_list>
#include <string>
#include <sys/types.h>

namespace WindowTest {

class XInput {
public:
    XInput();
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    // Why input cannot be made here (no display, no XTEST); empty when they can.
    const std::string& UnavailableReason() const { return unavailable_; }

    // The top-level window that program pid shows with the title, once it is mapped; 0 when none
    // is there within a minute.
    unsigned long WaitForWindow(pid_t pid, const std::string& title) const;
    // Whether the window is still mapped and viewable.
    bool IsShown(unsigned long window) const;
    // The same without waiting: 0 when it is not mapped now.
    unsigned long FindWindow(pid_t pid, const std::string& title) const;
    // The window's width and height in pixels, as "WxH".
    std::string Size(unsigned long window) const;
    // Whether the whole window lies on the screen (the root window).
    bool OnScreen(unsigned long window) const;
    // Gives window the keyboard focus.
    void Focus(unsigned long window) const;
    // Types the text: printable ASCII, '\t' for Tab and '\n' for Return.
    void Type(const std::string& text) const;
    // A letter with Alt held: a mnemonic.
    void Alt(char letter) const;
    // One key by its X keysym (XK_Escape, ...), with Shift when the key needs it.
    void Key(unsigned long keysym) const;
    // One key with the modifier keys held (XK_Control_L, XK_Shift_L, ...): Ctrl+Tab.
    void Chord(std::initializer_list<unsigned long> modifiers, unsigned long keysym) const;
    // The pointer moved to (x, y) from the window's top left corner.
    void Hover(unsigned long window, int x, int y) const;
    // A click of the left button at (x, y) from the window's top left corner; a negative x counts
    // from its right edge, a negative y from its bottom edge.
    void Click(unsigned long window, int x, int y) const;

private:
    void* display_ = nullptr;
    void* library_ = nullptr;
    int (*fakeKey_)(void*, unsigned int, int, unsigned long) = nullptr;
    int (*fakeButton_)(void*, unsigned int, int, unsigned long) = nullptr;
    int (*fakeMotion_)(void*, int, int, int, unsigned long) = nullptr;
    std::string unavailable_;
};

} // namespace WindowTest
