// The words beside the format progress bar: the percentage, and the time left once it is known.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "manager/ui/FormatProgressText.h"

namespace {

using std::chrono::seconds;

TEST(FormatProgressText, PercentageAndTheTimeLeftAtThePaceSoFar)
{
    struct Case {
        double fraction;
        std::chrono::steady_clock::duration elapsed;
        const char* text;
    } const cases[] = {
        {0.0, seconds(0), "0% done"},
        {0.005, seconds(30), "0% done"},                    // under 1%: no pace yet
        {0.42, std::chrono::milliseconds(500), "42% done"}, // under a second: no pace yet
        {0.5, seconds(10), "50% done, about 10 seconds left"},
        {0.999, seconds(1000), "99% done, about 1 second left"},
        {0.25, seconds(60), "25% done, about 3 minutes left"},
        {0.5, seconds(89), "50% done, about 89 seconds left"},
        {0.5, seconds(90), "50% done, about 2 minutes left"},
        {0.1, seconds(3600), "10% done, about 9 hours left"},
        {0.01, seconds(60), "1% done, about 2 hours left"},
        {1.0, seconds(100), "100% done"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatProgressText(c.fraction, c.elapsed), c.text) << c.fraction;
}

} // namespace
