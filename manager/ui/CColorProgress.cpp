#include "manager/ui/CColorProgress.h"

COLORREF CColorProgress::ColourOf(int pos, int lower, int upper)
{
    const int half = (upper - lower) / 2;
    if (half == 0)
        return RGB(255, 0, 0);
    const int d = pos * 255 / half;
    if (pos <= half)
        return RGB(255, d, 0);
    // Past the middle red falls from 255 as the position grows; at the upper end it is 1, never 0.
    int red = (255 - d) % 256;
    if (red < 0)
        red += 256;
    return RGB(red == 0 ? 255 : red, 255, 0);
}

int CColorProgress::SetPos(int pos)
{
    const int previous = CProgressCtrl::SetPos(pos);
    int lower = 0;
    int upper = 0;
    GetRange(lower, upper);
    SetBarColor(ColourOf(GetPos(), lower, upper));
    return previous;
}
