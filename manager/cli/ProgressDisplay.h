// The progress of an image creation on the terminal: a bar redrawn in place when the output is a
// terminal, otherwise one line per whole percent, so that logs and scripts can follow it.
#pragma once
#include <cstdio>

class ProgressDisplay {
public:
    // Writes to the given stream; a bar when it is a terminal.
    explicit ProgressDisplay(std::FILE* out);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // fraction in 0..1; drawn only when the whole percent changes.
    void Update(double fraction);
    // Shows 100 % and ends the bar's line.
    void Finish();

private:
    void Draw(int percent);

    std::FILE* out_;
    bool terminal_;
    int shown_ = -1;
    bool lineOpen_ = false;
};
