/*
 * Turns a fraction of work done into a whole percent and writes it to one stream, leaving out what
 * would repeat the last output. Update decides whether a percent is worth showing and Draw writes
 * it. Draw also records what was shown and whether a line is still unfinished; Finish and the
 * destructor go by that record to end the line.
 */
#include "manager/cli/ProgressDisplay.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unistd.h>

namespace {
constexpr int BarWidth = 40;
constexpr auto LinePeriod = std::chrono::seconds(1);
} // namespace

ProgressDisplay::ProgressDisplay(std::FILE* out, bool quiet)
    : out_(out), quiet_(quiet), terminal_(::isatty(::fileno(out)) == 1)
{
}

ProgressDisplay::~ProgressDisplay()
{
    // A bar left behind by a cancel or an error still gets its line ended.
    if (lineOpen_) {
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}

void ProgressDisplay::Update(double fraction)
{
    if (quiet_)
        return;
    const int percent = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 100.0));
    if (percent == shown_)
        return;
    // Going from 41 to 42 within a second is dropped; 39 to 40 is written at once, since the tenth
    // changes from 3 to 4.
    if (!terminal_ && shown_ >= 0 && percent / 10 == shown_ / 10 &&
        std::chrono::steady_clock::now() - lastLine_ < LinePeriod)
        return;
    Draw(percent);
}

void ProgressDisplay::Finish()
{
    if (quiet_)
        return;
    if (shown_ != 100)
        Draw(100);
    if (lineOpen_) {
        std::fputc('\n', out_);
        lineOpen_ = false;
    }
    std::fflush(out_);
}

void ProgressDisplay::Draw(int percent)
{
    shown_ = percent;
    if (terminal_) {
        // At 26 % this gives 26 * 40 / 100 = 10 marks, rounded down.
        const int filled = percent * BarWidth / 100;
        const std::string bar = std::string(static_cast<std::size_t>(filled), '#') +
                                std::string(static_cast<std::size_t>(BarWidth - filled), '.');
        std::fprintf(out_, "\r[%s] %3d%%", bar.c_str(), percent);
        lineOpen_ = true;
    } else {
        std::fprintf(out_, "%d%%\n", percent);
        lastLine_ = std::chrono::steady_clock::now();
    }
    std::fflush(out_);
}
