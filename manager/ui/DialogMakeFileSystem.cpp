/*
 * Offers to put a file system on a mounted disk that has none and lets the driver make it.
 * OfferFileSystem is the way in: it tests the disk, runs the question as a modal dialog whose
 * result doubles as the choice of file system, then finds the driver's disk number for the letter
 * and sends the request. Standard exceptions thrown after the answer end in a message box and do
 * not reach the caller.
 */
#include "manager/ui/DialogMakeFileSystem.h"

#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "ControlProtocol.h"
#include "manager/core/FileSystemProblem.h"
#include "manager/core/ImageMount.h"
#include "manager/core/QXDriverControl.h"
#include "manager/core/VolumeLocation.h"
#include "manager/ui/FailureText.h"
#include "manager/ui/Resource.h"
#include "platform/ui/MessageBox.h"

namespace {

const ControlTemplate CONTROLS[] = {
    {ControlKind::Static, IDC_MAKE_FILESYSTEM_QUESTION, 7, 9, 236, 8, nullptr, SS_NOPREFIX},
    {ControlKind::PushButton, IDOK, 85, 28, 50, 14, "&ext4", BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP},
    {ControlKind::PushButton, IDC_MAKE_FAT, 139, 28, 50, 14, "&FAT", WS_TABSTOP},
    {ControlKind::PushButton, IDCANCEL, 193, 28, 50, 14, "Cancel", WS_TABSTOP},
};

const DialogTemplate TEMPLATE{
    IDD_MAKE_FILESYSTEM, "Quillon", 250, 49, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, CONTROLS};
const TemplateRegistration REGISTERED{TEMPLATE};

// The driver's disk on the letter; -1 when there is none.
std::int32_t DiskOn(QXDriverControl& control, char letter)
{
    // The letter is compared as it stands, so 's' does not find a disk on 'S'.
    for (const MountedImage& image : ListMountedImages(control))
        if (image.driveLetter == static_cast<char16_t>(letter))
            return image.diskId;
    return -1;
}

} // namespace

BEGIN_MESSAGE_MAP(DialogMakeFileSystem, CDialogEx)
ON_BN_CLICKED(IDC_MAKE_FAT, &DialogMakeFileSystem::OnFat)
END_MESSAGE_MAP()

DialogMakeFileSystem::DialogMakeFileSystem(char letter, CWnd* parent) : CDialogEx(TEMPLATE, parent), letter_(letter) {}

BOOL DialogMakeFileSystem::OnInitDialog()
{
    CDialogEx::OnInitDialog();
    if (CWnd* question = GetDlgItem(IDC_MAKE_FILESYSTEM_QUESTION))
        question->SetWindowText(std::string("The disk in drive ") + letter_ + ": has no file system. Make one now?");
    return TRUE;
}

// Closes with the button's own id, which OfferFileSystem tells apart from IDOK for ext4 and from
// Cancel.
void DialogMakeFileSystem::OnFat() { EndDialog(IDC_MAKE_FAT); }

bool LacksFileSystem(char letter)
{
    const VolumeLocation location = LocateVolume(letter);
    return location.device && !location.mountPoint && FileSystemProblem(letter).empty();
}

bool OfferFileSystem(char letter, CWnd* parent)
{
    if (!LacksFileSystem(letter))
        return false;
    DialogMakeFileSystem question(letter, parent);
    const INT_PTR answer = question.DoModal();
    if (answer != IDOK && answer != IDC_MAKE_FAT)
        return true;
    try {
        const std::shared_ptr<QXDriverControl> control = GetDriverControl();
        if (!control)
            throw std::runtime_error("The driver is not available");
        // Looked up only after the answer, because the disk may have been unmounted while the
        // question stood open. A negative result has to be ruled out before the cast to unsigned
        // below.
        const std::int32_t diskId = DiskOn(*control, letter);
        if (diskId < 0)
            throw std::runtime_error(std::string("No disk is mounted in drive ") + letter + ":");
        control->MakeFileSystem(static_cast<std::uint32_t>(diskId),
                                answer == IDOK ? QX_FILESYSTEM_EXT4 : QX_FILESYSTEM_FAT);
        // Made, but its mount failed: the user learns why.
        if (const std::string problem = FileSystemNotMountedMessage(letter); !problem.empty())
            AfxMessageBox(problem, MB_OK | MB_ICONWARNING);
    } catch (const std::exception& error) {
        AfxMessageBox(std::string("The file system was not made.\n\n") + ErrorText(error), MB_OK | MB_ICONERROR);
    }
    // True also after a failure, as after Cancel: it tells that the question was asked, not that a
    // file system exists.
    return true;
}
