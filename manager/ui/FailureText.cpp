/*
 * Turns an exception into the text of a message box. ImageFailureText picks a sentence by the
 * error's type and code and puts the system's own line under it; where no sentence fits, that line
 * stands alone.
 */
#include "manager/ui/FailureText.h"

#include <cerrno>
#include <memory>

#include "manager/core/DiskHolders.h"
#include "manager/core/QXDriverControl.h"
#include "manager/core/UserMessages.h"
#include "manager/ui/DriverUnavailable.h"

namespace {

// Finds where the image is mounted, only to enrich a message. A failure here must not replace the
// error being reported, so it yields no letter instead of throwing.
std::optional<char> LetterOfImage(const std::string& imagePath)
{
    try {
        if (const std::shared_ptr<QXDriverControl> control = GetDriverControl())
            return MountedLetterOf(*control, imagePath);
    } catch (const std::exception&) {
        // The list cannot be read: the sentence goes without the letter.
    }
    return std::nullopt;
}

} // namespace

std::string ErrorText(const std::exception& error) { return SingleLine(error.what()); }

std::string ImageFailureText(const std::exception& error, const std::string& imagePath, std::optional<char> letter)
{
    // Tested before the codes, because a stopped driver has a text of its own that replaces both
    // parts.
    if (DriverStopped(error))
        return DriverStoppedText();
    const auto* failure = dynamic_cast<const winapi_exception*>(&error);
    std::string sentence;
    // EEXIST is read as a taken letter only if the caller asked for one; otherwise the error's own
    // text is all that is shown.
    if (failure != nullptr && failure->code() == EEXIST && letter)
        sentence = LetterInUseMessage(*letter);
    else if (failure != nullptr && (failure->code() == EBUSY || failure->code() == EWOULDBLOCK))
        sentence = ImageInUseMessage(imagePath, LetterOfImage(imagePath));
    return sentence.empty() ? ErrorText(error) : sentence + "\n\n" + ErrorText(error);
}

std::string DiskInUseText(char letter) { return DiskInUseMessage(letter, DiskHolders(letter)); }
