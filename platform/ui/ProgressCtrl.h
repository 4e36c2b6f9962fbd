// The progress bar. It is drawn by the framework itself (GTK ignores bar colours), so the bar's
// colour can be set: CColorProgress of the manager builds on SetBarColor.
#pragma once
#include "platform/ui/Wnd.h"

class CProgressCtrl : public CWnd {
public:
    // Defaults of a new bar: range 0 to 100, position 0, step 10, the theme's highlight colour.
    void SetRange(short lower, short upper);
    void SetRange32(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    // Positions are clamped to the range. Each returns the previous position.
    int SetPos(int pos);
    int GetPos() const;
    int OffsetPos(int delta);
    int SetStep(int step);
    // Advances by the step; past the upper end the position starts again from the lower end.
    int StepIt();
    // CLR_DEFAULT: the theme's highlight colour. Returns the previous colour.
    COLORREF SetBarColor(COLORREF colour);
    COLORREF GetBarColor() const;
};
