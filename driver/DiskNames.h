// Names built per disk from its drive letter: the templates hold 'Z' at the letter's place.
#pragma once
#include <cstddef>
#include <cstdint>

namespace Quillon {

inline constexpr char16_t DRIVE_LINK_TEMPLATE[] = u"\\DosDevices\\Z:";
inline constexpr std::size_t DRIVE_LINK_LETTER_INDEX = 12;
inline constexpr char16_t DISK_DEVICE_TEMPLATE[] = u"\\Device\\QXVirtualDisks\\DiskZ";
inline constexpr std::size_t DISK_DEVICE_LETTER_INDEX = 27;
inline constexpr char16_t UNIQUE_ID_TEMPLATE[] = u"QuillonZ";
inline constexpr std::size_t UNIQUE_ID_LETTER_INDEX = 7;
inline constexpr char16_t DISK_DIRECTORY_NAME[] = u"\\Device\\QXVirtualDisks";

static_assert(DRIVE_LINK_TEMPLATE[DRIVE_LINK_LETTER_INDEX] == u'Z');
static_assert(DISK_DEVICE_TEMPLATE[DISK_DEVICE_LETTER_INDEX] == u'Z');
static_assert(UNIQUE_ID_TEMPLATE[UNIQUE_ID_LETTER_INDEX] == u'Z');
static_assert(sizeof(DISK_DEVICE_TEMPLATE) / 2 - 1 == 28); // 56 bytes without the NUL

// A NUL-terminated copy of a template with the letter in place.
template <std::size_t N>
struct LetterName {
    char16_t text[N];
    static constexpr std::size_t length = N - 1; // characters, without the NUL
};

template <std::size_t N>
LetterName<N> BuildLetterName(const char16_t (&pattern)[N], std::size_t index, std::uint16_t letter)
{
    LetterName<N> name{};
    for (std::size_t i = 0; i < N; ++i)
        name.text[i] = pattern[i];
    name.text[index] = char16_t(letter);
    return name;
}

inline auto DriveLinkName(std::uint16_t letter)
{
    return BuildLetterName(DRIVE_LINK_TEMPLATE, DRIVE_LINK_LETTER_INDEX, letter);
}
inline auto DiskDeviceName(std::uint16_t letter)
{
    return BuildLetterName(DISK_DEVICE_TEMPLATE, DISK_DEVICE_LETTER_INDEX, letter);
}
inline auto UniqueIdName(std::uint16_t letter)
{
    return BuildLetterName(UNIQUE_ID_TEMPLATE, UNIQUE_ID_LETTER_INDEX, letter);
}

} // namespace Quillon
