/*
 * Feeds keyboard and mouse events to the random generator while the object lives. The constructor
 * adds the filter and the destructor removes it, so wxWidgets is not left with a pointer to a dead
 * object; the generator must outlive the filter, which keeps only a reference.
 */
#include "manager/ui/RandomInputFilter.h"

#include <wx/window.h>

#include "manager/core/RandomGenerator.h"

RandomInputFilter::RandomInputFilter(RandomGenerator& generator) : generator_(generator)
{
    wxEvtHandler::AddFilter(this);
}

RandomInputFilter::~RandomInputFilter() { wxEvtHandler::RemoveFilter(this); }

int RandomInputFilter::FilterEvent(wxEvent& event)
{
    const wxEventType type = event.GetEventType();
    if (type == wxEVT_KEY_DOWN || type == wxEVT_KEY_UP) {
        const auto& key = static_cast<const wxKeyEvent&>(event);
        generator_.OnKeyEvent(static_cast<std::uint32_t>(key.GetKeyCode()), KeyFlags(key));
    } else if (type == wxEVT_MOTION || type == wxEVT_MOUSEWHEEL || type == wxEVT_LEFT_DOWN || type == wxEVT_LEFT_UP ||
               type == wxEVT_LEFT_DCLICK || type == wxEVT_RIGHT_DOWN || type == wxEVT_RIGHT_UP ||
               type == wxEVT_RIGHT_DCLICK || type == wxEVT_MIDDLE_DOWN || type == wxEVT_MIDDLE_UP ||
               type == wxEVT_MIDDLE_DCLICK || type == wxEVT_AUX1_DOWN || type == wxEVT_AUX1_UP ||
               type == wxEVT_AUX2_DOWN || type == wxEVT_AUX2_UP) {
        Mouse(static_cast<const wxMouseEvent&>(event));
    }
    return Event_Skip;
}

std::uint32_t RandomInputFilter::KeyFlags(const wxKeyEvent& key)
{
    const bool release = key.GetEventType() == wxEVT_KEY_UP;
    // For scan code 0x1E a first press gives 0x001E0001, an auto-repeat 0x401E0001 and a release
    // 0xC01E0001.
    std::uint32_t flags = 1u | (key.GetRawKeyFlags() & 0xFFu) << 16;
    if (release || key.IsAutoRepeat())
        flags |= 1u << 30;
    if (release)
        flags |= 1u << 31;
    return flags;
}

// The cursor's position on the screen, as the window system reports a mouse message.
void RandomInputFilter::Mouse(const wxMouseEvent& mouse)
{
    wxPoint at = mouse.GetPosition();
    // Mouse positions are relative to the window, so they are converted; without a window the
    // position is passed on as it came.
    if (auto* window = wxDynamicCast(mouse.GetEventObject(), wxWindow))
        at = window->ClientToScreen(at);
    generator_.OnMouseEvent(at.x, at.y);
}
