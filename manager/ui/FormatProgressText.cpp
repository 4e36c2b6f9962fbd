/*
 * Builds the progress line from the fraction done and the time spent, extrapolating the rest at
 * the average pace so far.
 */
#include "manager/ui/FormatProgressText.h"

#include <algorithm>
#include <cmath>

namespace {

std::string Count(long long count, const char* unit)
{
    return std::to_string(count) + " " + unit + (count == 1 ? "" : "s");
}

// Seconds under a minute and a half, then minutes under an hour and a half, then hours.
std::string Duration(double seconds)
{
    // Rounding follows the choice of unit: 89 gives "89 seconds", 90 is 1.5 minutes and gives "2
    // minutes", 5400 gives "2 hours". Anything below a second is raised to "1 second".
    if (seconds < 90)
        return Count(std::max(1LL, std::llround(seconds)), "second");
    if (seconds < 90 * 60)
        return Count(std::llround(seconds / 60), "minute");
    return Count(std::llround(seconds / 3600), "hour");
}

} // namespace

std::string FormatProgressText(double fraction, std::chrono::steady_clock::duration elapsed)
{
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Rounded down, so 0.999 still reads 99% and 100% appears only when all is done.
    const int percent = static_cast<int>(std::floor(fraction * 100));
    std::string text = std::to_string(percent) + "% done";
    const double seconds = std::chrono::duration<double>(elapsed).count();
    // With 0.25 done after 60 s the rest is 60 * 0.75 / 0.25 = 180 s, "about 3 minutes left". The
    // lower bound also keeps the division away from zero.
    if (fraction >= 0.01 && fraction < 1.0 && seconds >= 1.0)
        text += ", about " + Duration(seconds * (1.0 - fraction) / fraction) + " left";
    return text;
}
