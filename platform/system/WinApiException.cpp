#include "platform/system/WinApiException.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>

namespace Platform {

namespace {

// The texts are always those of the C locale, whatever locale the program runs in.
locale_t CLocale()
{
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", locale_t{});
    return locale;
}

} // namespace

std::string SystemErrorText(std::uint32_t code)
{
    const locale_t locale = CLocale();
    if (locale == locale_t{})
        return {};
    const char* text = strerror_l(static_cast<int>(code), locale);
    // Codes without a text of their own come back as "Unknown error N".
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0)
        return {};
    std::string result(text);
    result += '\n';
    return result;
}

} // namespace Platform

winapi_exception::winapi_exception(std::string_view message)
    : winapi_exception(message, static_cast<std::uint32_t>(errno))
{
}

winapi_exception::winapi_exception(std::string_view message, std::uint32_t code) : message_(message), code_(code)
{
    const std::string systemText = Platform::SystemErrorText(code);
    if (systemText.empty()) {
        text_ = message_;
    } else {
        text_.reserve(message_.size() + systemText.size() + 16);
        text_ += '[';
        text_ += message_;
        text_ += "] ";
        text_ += systemText;
        text_ += " (";
        text_ += std::to_string(code);
        text_ += ')';
    }
}

winapi_exception::~winapi_exception() = default;

const char* winapi_exception::what() const noexcept { return text_.c_str(); }
