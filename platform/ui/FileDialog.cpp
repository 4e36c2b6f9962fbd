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
    for (std::size_t start = 0; start <= rest.size();) {
        const std::size_t bar = rest.find('|', start);
        const std::size_t end = bar == std::string::npos ? rest.size() : bar;
        parts.push_back(rest.substr(start, end - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    for (std::size_t i = 0; i + 1 < parts.size() && !parts[i].empty(); i += 2)
        filters_.emplace_back(parts[i], parts[i + 1]);
}

INT_PTR CFileDialog::DoModal()
{
    if (UiInternal::EndRequested())
        return IDCANCEL;
    HWND owner = parent_ && parent_->m_hWnd ? parent_->m_hWnd : UiInternal::ActiveWindow();
    const std::optional<std::string> chosen =
        GetResponder().FileDialog(FileDialogRequest{open_, owner, title_, filters_, fileName_, flags_});
    if (!chosen)
        return IDCANCEL;
    path_ = *chosen;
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
    return ext.empty() ? ext : ext.substr(1);
}
