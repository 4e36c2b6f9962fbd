// The daemon's settings file as text, and the durations it and the manager take.
#include <gtest/gtest.h>

#include "base/DurationText.h"
#include "driver/DaemonSettings.h"

namespace {

using namespace Quillon;

// Feeds text straight to the duration and settings parsers, with no daemon running, and compares
// what comes back. Durations are checked in both directions, settings for their defaults, for
// accepted text and for the message that names the bad line. The idle time is written as a
// duration, so 15m arrives as 900 seconds.
TEST(DurationText, ParsesTheUnitsAndRefusesTheRest)
{
    // An empty optional means refused, which differs from 0, the value of "never". 4294967295 is
    // the largest 32-bit value; 49711d would be 4295030400 seconds, just past it.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"90s", 90}, {"15m", 900}, {"2h", 7200},        {"1d", 86400},      {"45", 45},
        {"0", 0},    {"never", 0}, {"4294967295", ~0u}, {"4294967296", {}}, {"49711d", {}},
        {"", {}},    {"s", {}},    {"1.5h", {}},        {"-1", {}},         {"+1", {}},
        {"1 m", {}}, {"1M", {}},   {"1hm", {}},         {"Never", {}},      {" 1", {}},
    };
    for (const auto& [text, seconds] : cases)
        EXPECT_EQ(Base::ParseDuration(text), seconds) << text;
    // Units that come to zero are left out: 7200 shows only hours, while 90061 is 86400 + 3600 +
    // 60 + 1 and shows all four.
    EXPECT_EQ(Base::FormatDuration(0), "never");
    EXPECT_EQ(Base::FormatDuration(90), "1m30s");
    EXPECT_EQ(Base::FormatDuration(7200), "2h");
    EXPECT_EQ(Base::FormatDuration(90061), "1d1h1m1s");
}

TEST(DaemonSettings, DefaultsAndGoodValues)
{
    DaemonSettings settings;
    std::string problem;
    ASSERT_TRUE(ParseDaemonSettings("", settings, problem));
    EXPECT_EQ(settings.autoDismountIdle, 0u);
    EXPECT_TRUE(settings.dismountBeforeSuspend);
    EXPECT_TRUE(settings.dismountAtLogout);
    EXPECT_FALSE(settings.forceDismountBeforeSuspend);

    // Each value differs from its default, so an ignored key would show. The last line has no
    // newline and must still count.
    ASSERT_TRUE(ParseDaemonSettings("# all of them\r\n auto-dismount-idle = 15m \n\n\tdismount-before-suspend=no\n"
                                    "dismount-at-logout = no\nforce-dismount-before-suspend = yes",
                                    settings, problem))
        << problem;
    EXPECT_EQ(settings.autoDismountIdle, 900u);
    EXPECT_FALSE(settings.dismountBeforeSuspend);
    EXPECT_FALSE(settings.dismountAtLogout);
    EXPECT_TRUE(settings.forceDismountBeforeSuspend);
}

TEST(DaemonSettings, TheFirstBadLineIsNamed)
{
    const std::pair<const char*, const char*> cases[] = {
        {"auto-dismount-idle = soon", "line 1: auto-dismount-idle: \"soon\" is not a duration"},
        {"\n\nfoo = 1", "line 3: unknown key \"foo\""},
        {"dismount-at-logout = 1", "line 1: dismount-at-logout: \"1\" is not yes or no"},
        {"dismount-at-logout", "line 1: \"dismount-at-logout\" is not of the form key = value"},
        {"dismount-at-logout = no\ndismount-at-logout = no", "line 2: \"dismount-at-logout\" is set twice"},
        {"auto-dismount-idle = 1m # one minute", "line 1: auto-dismount-idle: \"1m # one minute\" is not a duration"},
    };
    for (const auto& [text, message] : cases) {
        DaemonSettings settings;
        std::string problem;
        EXPECT_FALSE(ParseDaemonSettings(text, settings, problem)) << text;
        EXPECT_TRUE(problem.starts_with(message)) << problem;
    }
}

} // namespace
