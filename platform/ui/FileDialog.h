// The open and save file dialogs, through the responder (Responder.h).
//
//   CFileDialog dlg(TRUE, nullptr, nullptr, OFN_FILEMUSTEXIST, "Images|*.img|All files|*.*||", this);
//   dlg.SetTitle("Open image");
//   if (dlg.DoModal() == IDOK) path = dlg.GetPathName();
#pragma once
#include <string>
#include <utility>
#include <vector>
#include "platform/ui/WinTypes.h"

class CWnd;

constexpr DWORD OFN_READONLY = 0x1;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x2;
constexpr DWORD OFN_HIDEREADONLY = 0x4;
constexpr DWORD OFN_NOCHANGEDIR = 0x8;
constexpr DWORD OFN_PATHMUSTEXIST = 0x800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x1000;
constexpr DWORD OFN_EXPLORER = 0x80000;
// The chosen file is not added to the user's recent documents (RecentDocuments.h); without the
// flag, DoModal adds it when the user chose one.
constexpr DWORD OFN_DONTADDTORECENT = 0x02000000;

class CFileDialog {
public:
    // filter: "Name|pattern|Name|pattern||" as the original's.
    CFileDialog(BOOL openFileDialog, const char* defaultExt = nullptr, const char* fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
                CWnd* parent = nullptr);

    void SetTitle(const std::string& title) { title_ = title; }
    DWORD& Flags() { return flags_; }
    // IDOK or IDCANCEL. With a default extension, a chosen name without one gets it.
    INT_PTR DoModal();
    std::string GetPathName() const { return path_; }
    std::string GetFileName() const;
    std::string GetFileExt() const;
    const std::vector<std::pair<std::string, std::string>>& Filters() const { return filters_; }

private:
    bool open_;
    std::string defaultExt_;
    std::string fileName_;
    DWORD flags_;
    std::vector<std::pair<std::string, std::string>> filters_;
    CWnd* parent_;
    std::string title_;
    std::string path_;
};
