// The random generator's mouse and keyboard hooks: an event filter on the user-interface thread
// that hands every mouse event and every key press or release of the manager's own windows to
// the generator (which credits a key only when its code differs from the last one, so a held key
// feeds one event). Installed for the life of the object; events always go on to their windows.
#pragma once
#include <cstdint>

#include <wx/event.h>
#include <wx/eventfilter.h>

class RandomGenerator;
class wxKeyEvent;
class wxMouseEvent;

class RandomInputFilter : public wxEventFilter {
public:
    explicit RandomInputFilter(RandomGenerator& generator);
    ~RandomInputFilter() override;

    RandomInputFilter(const RandomInputFilter&) = delete;
    RandomInputFilter& operator=(const RandomInputFilter&) = delete;

    int FilterEvent(wxEvent& event) override;

    // The key's flags word as the generator expects it: repeat count 1 in bits 0..15, the
    // hardware scan code in bits 16..23, bit 30 when the key was down before (a release or an
    // auto-repeat), bit 31 for a release.
    static std::uint32_t KeyFlags(const wxKeyEvent& key);

private:
    void Mouse(const wxMouseEvent& mouse);

    RandomGenerator& generator_;
};
