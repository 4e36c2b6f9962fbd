// The password-quality bar: a progress bar whose colour follows its position, from red at the
// lower end through yellow at the middle to green at the upper end.
#pragma once
#include "platform/ui/ProgressCtrl.h"

class CColorProgress : public CProgressCtrl {
public:
    // Sets the position (clamped to the range) and the colour that goes with it; returns the
    // previous position. Hides the base class's SetPos.
    int SetPos(int pos);

    // The colour of a position within [lower, upper].
    static COLORREF ColourOf(int pos, int lower, int upper);
};
