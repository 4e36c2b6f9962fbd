// The progress of an image creation, on standard error so that standard output stays for the
// result: a bar redrawn in place on a terminal; otherwise "N%" lines for logs and scripts, at most
// one a second but always at every tenth, and the last at 100 %. Nothing when quiet. A stream that
// can no longer be written (a reader that went away) does not stop the work that reports to it.
#pragma once
#include <chrono>
#include <cstdio>

class ProgressDisplay {
public:
    ProgressDisplay(std::FILE* out, bool quiet);
    ~ProgressDisplay();
    ProgressDisplay(const ProgressDisplay&) = delete;
    ProgressDisplay& operator=(const ProgressDisplay&) = delete;

    // fraction in 0..1.
    void Update(double fraction);
    // Shows 100 % and ends the bar's line.
    void Finish();

private:
    void Draw(int percent);

    std::FILE* out_;
    bool quiet_;
    bool terminal_;
    int shown_ = -1;
    bool lineOpen_ = false;
    std::chrono::steady_clock::time_point lastLine_{};
};
