/*
 * Works on the ProgressBarWindow behind the control, which holds range, position, step and colour.
 * The window is looked up on each call; without one, setters change nothing and getters give
 * neutral values.
 */
#include "platform/ui/ProgressCtrl.h"

#include <algorithm>
#include "platform/ui/ControlWindows.h"

namespace {

ProgressBarWindow* Bar(const CWnd* wnd) { return dynamic_cast<ProgressBarWindow*>(wnd->m_hWnd); }

int Clamp(const ProgressBarWindow* bar, long pos)
{
    // std::clamp requires lower <= upper. A reversed range such as 10 to 5 is therefore treated as
    // 10 to 10.
    return static_cast<int>(std::clamp<long>(pos, bar->lower, std::max(bar->lower, bar->upper)));
}

} // namespace

void CProgressCtrl::SetRange(short lower, short upper) { SetRange32(lower, upper); }

void CProgressCtrl::SetRange32(int lower, int upper)
{
    auto* bar = Bar(this);
    if (!bar)
        return;
    bar->lower = lower;
    bar->upper = upper;
    bar->pos = Clamp(bar, bar->pos);
    bar->Refresh();
}

void CProgressCtrl::GetRange(int& lower, int& upper) const
{
    auto* bar = Bar(this);
    lower = bar ? bar->lower : 0;
    upper = bar ? bar->upper : 0;
}

int CProgressCtrl::SetPos(int pos)
{
    auto* bar = Bar(this);
    if (!bar)
        return 0;
    const int previous = bar->pos;
    bar->pos = Clamp(bar, pos);
    if (bar->pos != previous)
        bar->Refresh();
    return previous;
}

int CProgressCtrl::GetPos() const
{
    auto* bar = Bar(this);
    return bar ? bar->pos : 0;
}

int CProgressCtrl::OffsetPos(int delta)
{
    auto* bar = Bar(this);
    // The sum is formed as long and clamped before it is narrowed to int again.
    return bar ? SetPos(Clamp(bar, static_cast<long>(bar->pos) + delta)) : 0;
}

int CProgressCtrl::SetStep(int step)
{
    auto* bar = Bar(this);
    if (!bar)
        return 0;
    const int previous = bar->step;
    bar->step = step;
    return previous;
}

int CProgressCtrl::StepIt()
{
    auto* bar = Bar(this);
    if (!bar)
        return 0;
    long next = static_cast<long>(bar->pos) + bar->step;
    // Wraps by the units past the end: in 0 to 100, position 95 with step 10 gives 105, then 0 +
    // (105 - 100 - 1) = 4.
    if (next > bar->upper)
        next = bar->lower + (next - bar->upper - 1);
    // The same for a negative step: 3 with step -10 gives -7, then 100 - (0 + 7 - 1) = 94.
    if (next < bar->lower)
        next = bar->upper - (bar->lower - next - 1);
    // A step longer than the range can still land outside after one wrap, hence the clamp.
    return SetPos(Clamp(bar, next));
}

COLORREF CProgressCtrl::SetBarColor(COLORREF colour)
{
    auto* bar = Bar(this);
    if (!bar)
        return CLR_DEFAULT;
    const COLORREF previous = bar->colour;
    bar->colour = colour;
    bar->Refresh();
    return previous;
}

COLORREF CProgressCtrl::GetBarColor() const
{
    auto* bar = Bar(this);
    return bar ? bar->colour : CLR_DEFAULT;
}
