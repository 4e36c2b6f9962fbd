/*
 * Keeps the list of favourites in memory and mirrors it to an XML file. Construction loads the
 * file, and afterwards each Changed signal and the destructor write the whole list back through
 * Serialize and ReplaceAppDataFile. A file that cannot be used goes to SetAside, which renames it,
 * or else clears saveAllowed_ so that it is not overwritten. That flag guards both places that
 * save, and KeepFileUnchanged clears it too.
 */
#include "manager/core/FavoritesManager.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unistd.h>

#include "manager/core/AppDataFile.h"
#include "manager/core/AppDataFolder.h"
#include "manager/core/WideText.h"

namespace {

constexpr const char* FILE_NAME = "Favorites.xml";

// Escapes the characters that would break element text; quotes stay as they are, because values
// are written between tags and never as attributes.
void AppendEscaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
            break;
        }
    }
}

void AppendElement(std::string& out, const char* name, std::string_view value, bool escape)
{
    out += "\t\t<";
    out += name;
    out += '>';
    if (escape)
        AppendEscaped(out, value);
    else
        out += value;
    out += "</";
    out += name;
    out += ">\r\n";
}

const char* BoolText(bool value) { return value ? "true" : "false"; }

// Folds ASCII capitals alone, so "True" matches whatever the locale. A shorter text stops at its
// terminating zero, which differs from the expected letter, so nothing past its end is read;
// "trues" fails the final test. Any other text counts as false, not as a fault.
bool EqualsTrueIgnoringCase(const char* text)
{
    static constexpr char TRUE_TEXT[] = "true";
    for (std::size_t i = 0; i < 4; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != TRUE_TEXT[i])
            return false;
    }
    return text[4] == '\0';
}

// The text of a required child element; a missing child, or one without text, is a fault.
const char* ChildText(const tinyxml2::XMLElement& favorite, const char* name)
{
    const tinyxml2::XMLElement* child = favorite.FirstChildElement(name);
    if (child == nullptr)
        throw std::invalid_argument(std::string("a favourite has no ") + name + " element");
    const char* text = child->GetText();
    if (text == nullptr)
        throw std::invalid_argument(std::string("a favourite has an empty ") + name + " element");
    if (!IsValidUtf8(text))
        throw std::invalid_argument(std::string("the ") + name + " of a favourite is not UTF-8 text");
    return text;
}

// Children are looked up by name, so their order in the file does not matter. All six must be
// present with text: the first one missing throws, and Load then gives up the whole file.
FavoriteImage ReadFavorite(const tinyxml2::XMLElement& element)
{
    FavoriteImage favorite;
    favorite.preserveTimestamp = EqualsTrueIgnoringCase(ChildText(element, "PreserveTimestamp"));
    favorite.useMountManager = EqualsTrueIgnoringCase(ChildText(element, "MountManager"));
    favorite.removable = EqualsTrueIgnoringCase(ChildText(element, "Removable"));
    favorite.readOnly = EqualsTrueIgnoringCase(ChildText(element, "ReadOnly"));
    std::u16string letter;
    Utf8ToUtf16(ChildText(element, "DriveLetter"), letter);
    // 0xD800 to 0xDFFF are UTF-16 surrogates, halves of a character beyond 16 bits. Half a
    // character could not be written back as valid UTF-8. Of a longer text, just the first unit is
    // kept.
    if (letter[0] >= 0xD800 && letter[0] <= 0xDFFF)
        throw std::invalid_argument("the DriveLetter of a favourite is not a drive letter");
    favorite.driveLetter = letter[0];
    favorite.imagePath = ChildText(element, "ImagePath");
    return favorite;
}

// Reads a whole file, never through a link; false with errno set on failure.
bool ReadWholeFile(const std::filesystem::path& path, std::string& content)
{
    const int fd = OpenAppDataFileForReading(path, false);
    if (fd < 0)
        return false;
    content.clear();
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // A signal interrupted the read before any data arrived, so it is simply tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // close may change errno, and Load builds its message from errno, so the value from
            // read is kept across the call.
            const int error = errno;
            ::close(fd);
            errno = error;
            // Zero means the end of the file was reached and content is complete; a negative count
            // is a read error.
            return got == 0;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace

FavoritesManager::FavoritesManager() : FavoritesManager(GetAppDataFolder(FILE_NAME)) {}

// Loading comes before the slot is connected, and Load does not emit Changed, so opening a store
// does not by itself rewrite the file.
FavoritesManager::FavoritesManager(std::filesystem::path file) : file_(std::move(file))
{
    Load();
    // at_front runs this slot before those already connected, and later ones join at the back by
    // default, so the file is saved before they run. The lambda holds this; the scoped connection
    // cuts it off when the store is destroyed.
    saveOnChange_ = Changed.connect(boost::signals2::at_front, [this] {
        if (saveAllowed_)
            Save();
    });
}

// Saves even if nothing changed, so a first run leaves a file with an empty list. The result of
// Save is dropped, since a destructor has no caller to tell.
FavoritesManager::~FavoritesManager()
{
    if (saveAllowed_)
        Save();
}

// Either fills Favorites completely or leaves it empty with loadError_ set. A missing file is the
// normal first start and sets no error.
void FavoritesManager::Load()
{
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(file_, ec);
    // Tested before ec, because a missing file may set ec as well and must not be reported as
    // unreadable.
    if (status.type() == std::filesystem::file_type::not_found)
        return;
    if (status.type() == std::filesystem::file_type::symlink) {
        // It may name any file, and the manager may run as root: kept, never read or written.
        SetAside("it is a symbolic link, which is not followed");
        return;
    }

    std::string content;
    // ec comes from the status query, errno from ReadWholeFile; the message uses the one belonging
    // to the step that failed.
    if (ec || !ReadWholeFile(file_, content)) {
        SetAside(std::string("it cannot be read (") + std::strerror(ec ? ec.value() : errno) + ")");
        return;
    }

    tinyxml2::XMLDocument document;
    if (document.Parse(content.data(), content.size()) != tinyxml2::XML_SUCCESS) {
        SetAside(std::string("it is not well-formed XML (") + (document.ErrorStr() ? document.ErrorStr() : "") + ")");
        return;
    }
    // A well-formed file of something else would be replaced at exit: it is kept as well.
    const tinyxml2::XMLElement* root = document.FirstChildElement("Favorites");
    if (root == nullptr) {
        SetAside("it holds no Favorites element");
        return;
    }
    // Favourites are gathered in a local list, so a fault in the third one does not leave the
    // first two in the store, to be saved later as if they were all.
    std::vector<FavoriteImage> loaded;
    try {
        for (auto* element = root->FirstChildElement("Favorite"); element != nullptr;
             element = element->NextSiblingElement("Favorite"))
            loaded.push_back(ReadFavorite(*element));
    } catch (const std::invalid_argument& fault) {
        SetAside(fault.what());
        return;
    }
    Favorites = std::move(loaded);
}

// After a successful rename the old path is free and saveAllowed_ is untouched, so the next save
// creates a fresh file there.
void FavoritesManager::SetAside(const std::string& reason)
{
    // Keep the file under the first free name "Favorites.xml.unreadable", ".unreadable-2", ...
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::filesystem::path candidate = file_;
        candidate += attempt == 1 ? ".unreadable" : ".unreadable-" + std::to_string(attempt);
        if (RenameAppDataFile(file_, candidate.filename().string())) {
            setAside_ = candidate;
            loadError_ = "The favourites file " + file_.string() + " could not be used: " + reason +
                         ". It was kept as " + candidate.string() + " and the list of favourites starts empty.";
            return;
        }
        // Only a name already taken is worth another number; with any other error the next name
        // would hardly fare better, so the loop ends and saving is switched off.
        if (errno != EEXIST)
            break;
    }
    // It could not be moved: leave it in place and never write over it in this run.
    saveAllowed_ = false;
    loadError_ = "The favourites file " + file_.string() + " could not be used: " + reason +
                 ". It was left as it is and will not be changed; the list of favourites starts empty.";
}

// Text values are escaped on the way out and unescaped by the XML parser in Load. The booleans are
// the fixed words "true" and "false" and need no escaping.
std::string FavoritesManager::Serialize(const std::vector<FavoriteImage>& favorites)
{
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Favorites>\r\n";
    for (const auto& favorite : favorites) {
        out += "\t<Favorite>\r\n";
        AppendElement(out, "ImagePath", favorite.imagePath, true);
        AppendElement(out, "DriveLetter", Utf16ToUtf8(std::u16string_view(&favorite.driveLetter, 1)), true);
        AppendElement(out, "ReadOnly", BoolText(favorite.readOnly), false);
        AppendElement(out, "Removable", BoolText(favorite.removable), false);
        AppendElement(out, "MountManager", BoolText(favorite.useMountManager), false);
        AppendElement(out, "PreserveTimestamp", BoolText(favorite.preserveTimestamp), false);
        out += "\t</Favorite>\r\n";
    }
    out += "</Favorites>\r\n";
    return out;
}

bool FavoritesManager::Save() const
{
    const std::string content = Serialize(Favorites);
    // Written completely and durably beside the old file before it replaces it.
    return ReplaceAppDataFile(file_, content.data(), content.size());
}

FavoritesManager& GetFavoritesManager()
{
    static std::once_flag once;
    // Being a static unique_ptr, the store is destroyed at normal process exit, which runs the
    // destructor's final save.
    static std::unique_ptr<FavoritesManager> instance;
    std::call_once(once, [] { instance = std::make_unique<FavoritesManager>(); });
    return *instance;
}
