#include "manager/ui/EditPassword.h"

#include <stdexcept>

#include "platform/system/CodePage.h"
#include "platform/ui/Wnd.h"

namespace {

Tessel::SecureBlock Allocate(std::size_t length)
{
    // One byte at least, so that an empty text still has a block to point at.
    Tessel::SecureBlock block(Tessel::GetSecureHeap(), length == 0 ? 1 : length);
    if (!block)
        throw std::runtime_error("The password is too long to be kept in locked memory");
    return block;
}

// The control's UTF-8 text in a locked block; its length in `length`.
Tessel::SecureBlock ReadUtf8(const CWnd& dialog, int id, std::size_t& length)
{
    const CWnd* edit = dialog.GetDlgItem(id);
    if (edit == nullptr) {
        length = 0;
        return Allocate(0);
    }
    length = edit->GetWindowTextUtf8(nullptr, 0);
    Tessel::SecureBlock utf8 = Allocate(length);
    // The text may have changed in between only by a program; never read past the block.
    const std::size_t now = edit->GetWindowTextUtf8(reinterpret_cast<char*>(utf8.data()), utf8.size());
    if (now < length)
        length = now;
    return utf8;
}

} // namespace

EditPassword::EditPassword(const CWnd& dialog, int id)
{
    std::size_t utf8Length = 0;
    const Tessel::SecureBlock utf8 = ReadUtf8(dialog, id, utf8Length);
    const char* text = reinterpret_cast<const char*>(utf8.data());
    representable_ = Platform::IsAnsiRepresentable(text, utf8Length);
    // Windows-1252 never takes more bytes than the UTF-8 text it comes from.
    narrow_ = Allocate(utf8Length);
    length_ = static_cast<std::uint32_t>(Platform::Utf8ToAnsi(text, utf8Length, narrow_.data(), narrow_.size()));
}

std::size_t EditPassword::NarrowLength(const CWnd& dialog, int id)
{
    std::size_t utf8Length = 0;
    const Tessel::SecureBlock utf8 = ReadUtf8(dialog, id, utf8Length);
    return Platform::Utf8ToAnsi(reinterpret_cast<const char*>(utf8.data()), utf8Length, nullptr, 0);
}

void EditPassword::Show(CWnd& dialog, int id, const std::uint8_t* password, std::uint32_t length)
{
    // A byte of the code page takes three bytes of UTF-8 at most.
    const std::size_t capacity = 3 * static_cast<std::size_t>(length);
    const Tessel::SecureBlock text = Allocate(capacity);
    const std::size_t textLength =
        Platform::AnsiToUtf8(password, length, reinterpret_cast<char*>(text.data()), text.size());
    if (CWnd* edit = dialog.GetDlgItem(id))
        edit->SetWindowTextUtf8(reinterpret_cast<const char*>(text.data()), textLength);
}
