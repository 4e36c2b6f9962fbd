/*
 * Checks how winapi_exception builds its text from a message and a system error code, given
 * outright or taken from errno. One table serves both ways, and a last case sends the exception
 * through a std::exception handler and a copy.
 */
#include "platform/system/WinApiException.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

// One expected result: message and code go in, text is what what() must return.
struct TextCase {
    const char* message;
    std::uint32_t code;
    const char* text;
};

// The system's text keeps its line break; codes without a text leave the message alone.
const TextCase kTextCases[] = {
    {"Unable to open keyfile", 2, "[Unable to open keyfile] No such file or directory\n (2)"},
    {"Error opening driver", 13, "[Error opening driver] Permission denied\n (13)"},
    {"Unable to open keyfile", 16, "[Unable to open keyfile] Device or resource busy\n (16)"},
    {"Odd failure", 4000, "Odd failure"},
    {"Driver status", 0xC0000022u, "Driver status"},
};

TEST(WinApiException, TextFromMessageAndCode)
{
    for (const TextCase& c : kTextCases) {
        const winapi_exception e(c.message, c.code);
        EXPECT_STREQ(e.what(), c.text) << c.code;
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.code(), c.code);
    }
}

TEST(WinApiException, MessageAloneTakesTheLastSystemError)
{
    for (const TextCase& c : kTextCases) {
        // The constructor reads errno, so it is set directly before. 0xC0000022 turns negative as
        // an int and must come back as the same unsigned code.
        errno = static_cast<int>(c.code);
        const winapi_exception e(c.message);
        EXPECT_EQ(e.code(), c.code);
        EXPECT_STREQ(e.what(), c.text);
    }
}

TEST(WinApiException, CaughtAsStandardExceptionAndCopiedIntact)
{
    try {
        errno = ENOENT;
        throw winapi_exception(std::string("Unable to open keyfile"));
    } catch (const std::exception& caught) {
        const auto* e = dynamic_cast<const winapi_exception*>(&caught);
        ASSERT_NE(e, nullptr);
        const winapi_exception copy = *e;
        EXPECT_STREQ(copy.what(), "[Unable to open keyfile] No such file or directory\n (2)");
        EXPECT_EQ(copy.code(), 2u);
    }
}

} // namespace
