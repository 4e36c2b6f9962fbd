/*
 * Collects a file chooser's settings, asks the responder for a path and completes the answer. The
 * constructor splits the filter text into pairs, DoModal works out the starting folder and
 * proposed name, and the path it stores feeds the getters. The last chosen folder is shared by all
 * choosers of the program.
 */
#include "platform/ui/FileDialog.h"

#include <filesystem>
#include "platform/ui/FrameworkInternals.h"
#include "platform/ui/RecentDocuments.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Wnd.h"

CFileDialog::CFileDialog(BOOL openFileDialog, const char* defaultExt, const char* fileName, DWORD flags,
                         const char* filter, CWnd* parent)
    : open_(openFileDialog != FALSE), defaultExt_(defaultExt ? defaultExt : ""), fileName_(fileName ? fileName : ""),
      flags_(flags), parent_(parent)
{
    // "Name|pattern|Name|pattern||"
    std::string rest = filter ? filter : "";
    std::vector<std::string> parts;
    // "Images|*.img||" gives "Images", "*.img" and two empty parts; an empty text gives one empty
    // part.
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t bar = rest.find('|', start);
        const std::size_t end = bar == std::string::npos ? rest.size() : bar;
        parts.push_back(rest.substr(start, end - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    // Stops at the first empty name, which the closing double bar produces; a last name without a
    // pattern is dropped.
    for (std::size_t i = 0; i + 1 < parts.size() && !parts[i].empty(); i += 2)
        filters_.emplace_back(parts[i], parts[i + 1]);
}

namespace {

// The folder of the last file chosen in any chooser of the program.
std::string lastFolder;

} // namespace

// The chooser opens in the folder of the file name given (the path the user has typed) where that
// folder exists, else in the folder last used; the name's own part is proposed in it.
INT_PTR CFileDialog::DoModal()
{
    // The stored path stays as it was on either cancel return.
    if (UiInternal::EndRequested())
        return IDCANCEL;
    HWND owner = parent_ && parent_->m_hWnd ? parent_->m_hWnd : UiInternal::ActiveWindow();
    std::string folder = lastFolder;
    std::string file = fileName_;
    if (!fileName_.empty()) {
        // With an existing /home/ann, "/home/ann/a.img" opens that folder and proposes "a.img"; if
        // the name is itself a folder, nothing is proposed. The error_code overloads make an
        // unreadable path count as no folder instead of throwing.
        const std::filesystem::path typed(fileName_);
        std::error_code error;
        if (std::filesystem::is_directory(typed, error)) {
            folder = typed.string();
            file.clear();
        } else if (typed.has_parent_path() && std::filesystem::is_directory(typed.parent_path(), error)) {
            folder = typed.parent_path().string();
            file = typed.filename().string();
        }
    }
    const std::optional<std::string> chosen =
        GetResponder().FileDialog(FileDialogRequest{open_, owner, title_, filters_, file, flags_, folder});
    if (!chosen)
        return IDCANCEL;
    path_ = *chosen;
    if (const std::filesystem::path parent = std::filesystem::path(path_).parent_path(); !parent.empty())
        lastFolder = parent.string();
    // "vault" with the default "img" becomes "vault.img"; this comes before the recent documents
    // are told, so they get the full name.
    if (!defaultExt_.empty() && std::filesystem::path(path_).extension().empty())
        path_ += "." + defaultExt_;
    if (!(flags_ & OFN_DONTADDTORECENT))
        AddToRecentDocuments(path_);
    return IDOK;
}

std::string CFileDialog::GetFileName() const { return std::filesystem::path(path_).filename().string(); }

std::string CFileDialog::GetFileExt() const
{
    const std::string ext = std::filesystem::path(path_).extension().string();
    // Drops the leading dot, so "a.img" gives "img".
    return ext.empty() ? ext : ext.substr(1);
}
