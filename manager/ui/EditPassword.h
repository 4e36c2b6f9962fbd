// A password as typed into an edit, in the system's 8-bit code page (Windows-1252), held in a
// block of the locked heap that is zeroed when the object goes. The UTF-8 text read from the
// control passes only through locked blocks on its way.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "crypto/SecureHeap.h"

class CWnd;

// Why a new password is refused when EditPassword::Representable() is false: the sentence the
// create wizard's password page shows as soon as such a character is typed, and the message of
// the refusal, which adds what to do about it.
inline constexpr char PASSWORD_CANNOT_BE_USED[] =
    "This password cannot be used: Windows-1252 lacks some of its characters.";
inline const std::string PASSWORD_NOT_IN_CODE_PAGE =
    std::string(PASSWORD_CANNOT_BE_USED) +
    " Each would become '?'. Use the letters, digits and signs of that code page.";

class EditPassword {
public:
    // The text of control id of dialog. A character the code page cannot represent becomes '?'
    // (as when such a password sealed an image); Representable() tells whether that happened.
    // Throws std::runtime_error when the locked heap has no room for the text.
    EditPassword(const CWnd& dialog, int id);

    EditPassword(const EditPassword&) = delete;
    EditPassword& operator=(const EditPassword&) = delete;

    const std::uint8_t* data() const noexcept { return narrow_.data(); }
    const char* chars() const noexcept { return reinterpret_cast<const char*>(narrow_.data()); }
    std::uint32_t length() const noexcept { return length_; }
    // False when a character of the typed text has no byte in the code page.
    bool Representable() const noexcept { return representable_; }

    // The narrow length of the control's text, read through a locked block as well.
    static std::size_t NarrowLength(const CWnd& dialog, int id);
    // Puts password bytes of the code page into control id as text, through a locked block.
    // Throws std::runtime_error when the locked heap has no room for the text.
    static void Show(CWnd& dialog, int id, const std::uint8_t* password, std::uint32_t length);

private:
    Tessel::SecureBlock narrow_;
    std::uint32_t length_ = 0;
    bool representable_ = true;
};
