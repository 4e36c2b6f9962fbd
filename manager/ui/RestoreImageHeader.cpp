#include "manager/ui/RestoreImageHeader.h"

#include <exception>
#include <filesystem>

#include "manager/core/HeaderMaintenance.h"
#include "manager/core/UserMessages.h"
#include "manager/ui/DialogBackupHeader.h"
#include "manager/ui/FailureText.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"

void RestoreImageHeader(CWnd& owner, const std::string& imagePath)
{
    std::error_code error;
    if (imagePath.empty() || !std::filesystem::exists(imagePath, error))
        return;
    if (AfxMessageBox("Do you want to backup current header first?", MB_YESNO | MB_ICONQUESTION) == IDYES) {
        DialogBackupHeader backup(imagePath, &owner);
        if (backup.DoModal() == IDCANCEL)
            return;
    }
    CFileDialog dialog(TRUE, nullptr, nullptr, OFN_DONTADDTORECENT, "Backup files|*.imghdr|All files|*.*||", &owner);
    dialog.SetTitle("Open image backup header");
    if (dialog.DoModal() != IDOK)
        return;
    const std::string backup = dialog.GetPathName();
    if (!std::filesystem::exists(backup, error))
        return;
    try {
        // A backup of another image would lock this one for good: the user confirms which backup
        // replaces which header, as the text-mode manager asks; No, the default, changes nothing.
        const std::string question = RestoreHeaderSummary(imagePath, backup) + ".\n\n" + RESTORE_HEADER_CONSEQUENCE +
                                     "\n\nRestore the header from this backup?";
        if (AfxMessageBox(question, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) != IDYES)
            return;
        // Only 512- and 1024-byte backups are written, so nothing beyond the header area changes.
        RestoreImageHeaderFile(imagePath, backup);
    } catch (const std::exception& failure) {
        AfxMessageBox(ErrorText(failure), MB_OK | MB_ICONERROR);
        return;
    }
    AfxMessageBox("Image header has been restored successfully", MB_OK | MB_ICONINFORMATION);
}
