// The random generator's windows: the input filter's credits and the waiting dialog.
#include <gtest/gtest.h>

#include <wx/event.h>
#include <wx/frame.h>

#include "manager/core/RandomGenerator.h"
#include "manager/ui/DialogRandom.h"
#include "manager/ui/RandomInputFilter.h"
#include "manager/ui/Resource.h"
#include "platform/ui/ProgressCtrl.h"
#include "platform/ui/testing/UiTesting.h"
#include "testing/TempFolder.h"

namespace {

// A generator with only what the test gives it: no seed file, no system source, no collectors.
class QuietGenerator : public ::testing::Test {
protected:
    QuillonTest::TempFolder folder;
    // Declared after the folder, so the seed path exists when it is constructed and the folder
    // outlives it. With both sources off, any change in credit comes from the test's own events.
    RandomGenerator generator{folder / "random.seed", RandomGenerator::Sources{false, false}};
};

// Fills in by hand the fields that a native key event would carry. The raw code 0x26 is the same
// for every key, so only the key code, the type and the repeat mark tell two events apart.
wxKeyEvent Key(wxEventType type, int code, bool repeat = false)
{
    wxKeyEvent key(type);
    key.m_keyCode = code;
    key.m_rawFlags = 0x26;
    key.m_isRepeat = repeat;
    return key;
}

using RandomInput = QuietGenerator;

TEST_F(RandomInput, MouseAndKeyEventsThroughTheFilterAddTheirCredits)
{
    RandomInputFilter filter(generator);
    auto* window = new wxFrame(nullptr, wxID_ANY, "input");
    window->Show();

    struct Case {
        const char* what;
        wxEvent* event;
        std::uint32_t credit; // bits the event adds
    };
    wxMouseEvent motion(wxEVT_MOTION);
    motion.SetPosition(wxPoint(17, 42));
    wxMouseEvent click(wxEVT_LEFT_DOWN);
    wxMouseEvent enter(wxEVT_ENTER_WINDOW);
    wxKeyEvent aDown = Key(wxEVT_KEY_DOWN, 'A');
    wxKeyEvent aHeld = Key(wxEVT_KEY_DOWN, 'A', true);
    wxKeyEvent aUp = Key(wxEVT_KEY_UP, 'A');
    wxKeyEvent bDown = Key(wxEVT_KEY_DOWN, 'B');
    wxKeyEvent aAgain = Key(wxEVT_KEY_DOWN, 'A');
    wxKeyEvent aTwice = Key(wxEVT_KEY_DOWN, 'A');
    wxCommandEvent button(wxEVT_BUTTON);
    // The order matters, because a key earns credit only when its code differs from the key before
    // it: A 9, held 0, released 0, then B 9, A 9, and A once more 0.
    const Case cases[] = {
        {"a mouse move: position and time stamp (6), performance counter (2)", &motion, 8},
        {"a mouse button", &click, 8},
        {"the pointer entering a window is no mouse message", &enter, 0},
        {"a key: its record (7), performance counter (2)", &aDown, 9},
        {"the same key held down", &aHeld, 0},
        {"its release: the same key code", &aUp, 0},
        {"another key", &bDown, 9},
        {"the first key again", &aAgain, 9},
        {"the same letter typed twice in a row", &aTwice, 0},
        {"a command is no input", &button, 0},
    };
    for (const Case& c : cases) {
        // Credit accumulates over the cases, so each one is measured as a difference from the
        // value just before its event.
        const std::uint32_t before = generator.Credit();
        ASSERT_LT(before + c.credit, Tessel::RandomGeneratorBase::RESEED_BITS) << "a reseed would reset the credit";
        c.event->SetEventObject(window);
        window->GetEventHandler()->ProcessEvent(*c.event);
        EXPECT_EQ(generator.Credit() - before, c.credit) << c.what;
    }
    // A top-level window is destroyed through wx, which defers the deletion until its pending
    // events are handled.
    window->Destroy();
}

TEST(RandomInputFlags, ScanCodeRepeatAndRelease)
{
    wxKeyEvent key = Key(wxEVT_KEY_DOWN, 'A');
    // The raw code lands in bits 16 to 23: 0x26 shifted by 16, plus 1, is 0x00260001. A repeat
    // adds bit 30, and a release adds bits 30 and 31.
    EXPECT_EQ(RandomInputFilter::KeyFlags(key), 0x00260001u);
    EXPECT_EQ(RandomInputFilter::KeyFlags(Key(wxEVT_KEY_DOWN, 'A', true)), 0x40260001u);
    EXPECT_EQ(RandomInputFilter::KeyFlags(Key(wxEVT_KEY_UP, 'A')), 0xC0260001u);
}

using DialogRandomRuns = QuietGenerator;

// The dialog fills its bar in 1000 ticks of its 20 ms timer and ends with OK by itself; after a
// Cancel the next caller shows it again, and once it has completed nobody sees it again.
TEST_F(DialogRandomRuns, EndsByItselfAndAfterCancelShowsAgain)
{
    int shown = 0;
    int ticks = 0;
    // Counts the call before the dialog opens, so a cancelled run counts too; only OK returns
    // true.
    const DialogRandomRunner runner = [&] {
        ++shown;
        DialogRandom dialog;
        const bool ok = dialog.DoModal() == IDOK;
        ticks = dialog.Ticks();
        return ok;
    };

    // Queued beforehand, because the runner blocks in DoModal until the dialog closes.
    WhenModal([](CWnd& dialog) {
        EXPECT_EQ(dialog.GetWindowText(), "Random generator initializing...");
        EXPECT_TRUE(Click(dialog, IDCANCEL));
    });
    EnsureRandomInitialized(generator, runner);
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(generator.IsInitialized());

    // This action clicks nothing, so the dialog has to end through its own timer, after about 20
    // seconds.
    WhenModal([](CWnd& dialog) {
        auto* bar = dynamic_cast<CProgressCtrl*>(CWnd::FromHandle(FindControl(dialog, IDC_RANDOM_PROGRESS)));
        ASSERT_NE(bar, nullptr);
        // Starting at -1 makes the checks fail if GetRange writes nothing.
        int lower = -1, upper = -1;
        bar->GetRange(lower, upper);
        EXPECT_EQ(lower, 0);
        EXPECT_EQ(upper, DialogRandom::STEPS);
    });
    EnsureRandomInitialized(generator, runner);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(ticks, DialogRandom::STEPS);
    EXPECT_TRUE(generator.IsInitialized());

    // No action is queued here: the initialized generator must return without calling the runner,
    // leaving the count at 2.
    EnsureRandomInitialized(generator, runner);
    EXPECT_EQ(shown, 2);
}

} // namespace
