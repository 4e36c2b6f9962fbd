#include "manager/ui/ImagesView.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manager/core/DiskAutoDismounts.h"
#include "manager/core/DiskOwners.h"
#include "manager/core/FileSystemProblem.h"
#include "manager/core/FormatSize.h"
#include "manager/core/QXDriverControl.h"
#include "manager/core/UserMessages.h"
#include "manager/core/VolumeLocation.h"
#include "manager/ui/CreateWizard.h"
#include "manager/ui/DialogMakeFileSystem.h"
#include "manager/ui/DriverUnavailable.h"
#include "manager/ui/FailureText.h"
#include "manager/ui/MainTab.h"
#include "manager/ui/MountWizard.h"
#include "manager/ui/OpenFolder.h"
#include "manager/ui/Resource.h"
#include "platform/ui/WinApp.h"

namespace {

constexpr DWORD LIST_STYLE =
    LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | LVS_NOSORTHEADER | LVS_ALIGNLEFT | WS_BORDER | WS_TABSTOP;

const ControlTemplate CONTROLS[] = {
    {ControlKind::ListView, IDC_IMAGES_LIST, 7, 7, 377, 187, nullptr, LIST_STYLE},
    {ControlKind::PushButton, IDC_MOUNT_IMAGE, 389, 7, 80, 14, "Mount image", WS_TABSTOP},
    {ControlKind::PushButton, IDC_CREATE_IMAGE, 389, 25, 80, 14, "Create image", WS_TABSTOP},
    {ControlKind::PushButton, IDC_DISMOUNT_IMAGE, 389, 43, 80, 14, "Dismount image", WS_TABSTOP},
    {ControlKind::PushButton, IDC_DISMOUNT_ALL, 389, 61, 80, 14, "Dismount all", WS_TABSTOP},
};

const DialogTemplate TEMPLATE{IDD_IMAGES, nullptr, 476, 201, WS_CHILD | DS_CONTROL, CONTROLS};
const TemplateRegistration REGISTERED{TEMPLATE};

constexpr char FORCE_DISMOUNT_QUESTION[] =
    "This disk may be used by another applications. Do you want to force dismount it?";

std::string LetterText(char16_t letter)
{
    return letter >= u'A' && letter <= u'Z' ? std::string(1, static_cast<char>(letter)) : std::string("?");
}

} // namespace

BEGIN_MESSAGE_MAP(ImagesView, CDialogEx)
ON_BN_CLICKED(IDC_MOUNT_IMAGE, &ImagesView::OnMountImage)
ON_BN_CLICKED(IDC_CREATE_IMAGE, &ImagesView::OnCreateImage)
ON_BN_CLICKED(IDC_DISMOUNT_IMAGE, &ImagesView::OnDismountImage)
ON_BN_CLICKED(IDC_DISMOUNT_ALL, &ImagesView::OnDismountAll)
ON_NOTIFY(NM_DBLCLK, IDC_IMAGES_LIST, &ImagesView::OnImageActivate)
END_MESSAGE_MAP()

ImagesView::ImagesView(ImagesModel& model, CWnd* parent) : CDialogEx(TEMPLATE, parent), View<ImagesView>(model) {}

void ImagesView::DoDataExchange(CDataExchange* dx)
{
    CDialogEx::DoDataExchange(dx);
    DDX_Control(dx, IDC_IMAGES_LIST, list_);
    DDX_Control(dx, IDC_MOUNT_IMAGE, mount_);
    DDX_Control(dx, IDC_DISMOUNT_IMAGE, dismount_);
    DDX_Control(dx, IDC_DISMOUNT_ALL, dismountAll_);
}

BOOL ImagesView::OnInitDialog()
{
    CDialogEx::OnInitDialog();
    // The list takes the page's growth; the buttons keep to its right edge.
    layout_.Create(this);
    layout_.AddItem(IDC_IMAGES_LIST, CMFCDynamicLayout::MoveNone(),
                    CMFCDynamicLayout::SizeHorizontalAndVertical(100, 100));
    for (const int button : {IDC_MOUNT_IMAGE, IDC_CREATE_IMAGE, IDC_DISMOUNT_IMAGE, IDC_DISMOUNT_ALL})
        layout_.AddItem(button, CMFCDynamicLayout::MoveHorizontal(100), CMFCDynamicLayout::SizeNone());
    list_.InsertColumn(0, "Letter", LVCFMT_LEFT, 50, 0);
    list_.InsertColumn(1, "Size", LVCFMT_LEFT, 80, 1);
    list_.InsertColumn(2, "Path", LVCFMT_LEFT, 250, 2);
    list_.InsertColumn(3, "Folder", LVCFMT_LEFT, 200, 3);
    list_.InsertColumn(4, "Owner", LVCFMT_LEFT, 70, 4);
    list_.InsertColumn(5, "Auto dismount", LVCFMT_LEFT, 120, 5);
    // A long path keeps its file name in sight, a long folder its end; the tooltip shows it whole.
    list_.CutInMiddle(2);
    list_.CutInMiddle(3);
    list_.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    Images().Refresh();
    if (!GetDriverControl())
        DisableDriverButtons();
    return TRUE;
}

void ImagesView::DisableDriverButtons()
{
    mount_.EnableWindow(FALSE);
    dismount_.EnableWindow(FALSE);
    dismountAll_.EnableWindow(FALSE);
}

// The driver stopped under the window: what needs it is disabled, here and on the favourites
// page, and the user learns it once; the rest of the window goes on working.
void ImagesView::DriverStopped()
{
    if (stopTold_)
        return;
    stopTold_ = true;
    DisableDriverButtons();
    if (auto* tabs = dynamic_cast<MainTab*>(GetParent()))
        tabs->Favorites().DriverStopped();
    MessageBox(DriverStoppedText(), AfxGetAppName(), MB_OK | MB_ICONWARNING);
}

void ImagesView::UpdateView()
{
    const std::vector<MountedImage> images = Images().Images();
    list_.DeleteAllItems();
    int row = 0;
    for (const MountedImage& image : images) {
        const int item = list_.InsertItem(row++, LetterText(image.driveLetter));
        list_.SetItemText(item, 1, FormatSize(image.size));
        list_.SetItemText(item, 2, image.path);
        if (image.driveLetter >= u'A' && image.driveLetter <= u'Z') {
            const VolumeLocation location = LocateVolume(static_cast<char>(image.driveLetter));
            if (location.mountPoint)
                list_.SetItemText(item, 3, location.mountPoint->string());
        }
        if (const std::optional<std::uint32_t> owner = Images().OwnerOf(image.diskId))
            list_.SetItemText(item, 4, UserName(*owner));
        // The idle time and what is left of it, as the listing of tollgate-cli shows it.
        if (const std::optional<DiskAutoDismount> idle = Images().AutoDismountOf(image.diskId))
            list_.SetItemText(item, 5, AutoDismountText(idle));
        list_.SetItemData(item, static_cast<DWORD_PTR>(static_cast<std::uint32_t>(image.diskId)));
    }
    if (Images().DriverStopped())
        DriverStopped();
}

// After a mount the list is read again; a cancelled wizard mounted nothing, unless the driver
// stopped while it was open.
void ImagesView::OnMountImage()
{
    MountWizard wizard(this);
    if (wizard.DoModal() != IDCANCEL || !GetDriverControl())
        Images().Refresh();
}

// A new image is not mounted, so the list stays as it is, unless the user asks to mount it: then
// the mount wizard opens with the image, its password and key files.
void ImagesView::OnCreateImage()
{
    CreateWizard wizard(this);
    wizard.DoModal();
    const CreateWizardModel& created = wizard.Model();
    if (!created.MountWanted())
        return;
    MountWizard mount(this);
    MountWizardModel& model = mount.Model();
    model.imagePath = created.imagePath.string();
    for (const std::filesystem::path& keyFile : created.keyFiles)
        model.keyFiles.push_back(keyFile.string());
    model.SetPassword(created.Password(), created.PasswordLength());
    if (mount.DoModal() != IDCANCEL || !GetDriverControl())
        Images().Refresh();
}

std::optional<char> ImagesView::LetterOfDisk(std::int32_t diskId) const
{
    for (const MountedImage& image : Images().Images())
        if (image.diskId == diskId && image.driveLetter >= u'A' && image.driveLetter <= u'Z')
            return static_cast<char>(image.driveLetter);
    return std::nullopt;
}

void ImagesView::OnDismountImage()
{
    const int mark = list_.GetSelectionMark();
    if (mark < 0)
        return;
    const auto diskId = static_cast<std::int32_t>(list_.GetItemData(mark));
    try {
        if (const auto control = GetDriverControl())
            UnmountImage(*control, diskId, false);
    } catch (const std::exception& error) {
        // Refused, usually because the volume is in use: forcing it is the user's call, told who
        // uses it where the system shows that. An error of the forced dismount goes to the
        // application's handler. A driver that stopped is found by the refresh below.
        const std::optional<char> letter = LetterOfDisk(diskId);
        const std::string busy = letter ? DiskInUseText(*letter) + ".\n\n" : std::string();
        if (!::DriverStopped(error) &&
            MessageBox(busy + FORCE_DISMOUNT_QUESTION, AfxGetAppName(), MB_YESNO | MB_ICONQUESTION) == IDYES) {
            if (const auto control = GetDriverControl())
                UnmountImage(*control, diskId, true);
        }
    }
    Images().Refresh();
}

// Every disk without force; a disk that refuses stays mounted and the others still go. The disks
// left are told once, after the last, each with why.
void ImagesView::OnDismountAll()
{
    const std::vector<MountedImage> images = Images().Images();
    std::vector<std::string> left;
    for (const MountedImage& image : images) {
        const std::shared_ptr<QXDriverControl> control = GetDriverControl();
        if (!control)
            break;
        try {
            UnmountImage(*control, image.diskId, false);
        } catch (const std::exception& error) {
            if (::DriverStopped(error))
                break;
            const std::optional<char> letter = LetterOfDisk(image.diskId);
            const std::string drive = letter ? std::string(1, *letter) + ":" : ImageFilePath(image);
            const auto* refused = dynamic_cast<const winapi_exception*>(&error);
            if (letter && refused && (refused->code() == EACCES || refused->code() == EBUSY))
                left.push_back(DiskInUseText(*letter) + "; " + CLOSE_OR_FORCE_WINDOW);
            else
                left.push_back(drive + " could not be dismounted: " + ErrorText(error));
        }
    }
    Images().Refresh();
    if (left.empty() || Images().DriverStopped())
        return;
    std::string text = left.size() == 1 ? std::string("One disk stays mounted:")
                                        : std::to_string(left.size()) + " disks stay mounted:";
    for (const std::string& reason : left)
        text += "\n\n" + reason;
    MessageBox(text, AfxGetAppName(), MB_OK | MB_ICONWARNING);
}

// Double-click or Enter on a row (the list reports both as NM_DBLCLK). A disk with a folder has it
// opened; a disk without a file system is offered one; a file system the driver could not mount is
// explained. Below the rows nothing happens.
void ImagesView::OnImageActivate(NMHDR* nm, LRESULT* result)
{
    *result = 0;
    const auto* activate = reinterpret_cast<const NMITEMACTIVATE*>(nm);
    if (activate->iItem < 0 || activate->iItem >= list_.GetItemCount())
        return;
    const auto diskId = static_cast<std::int32_t>(list_.GetItemData(activate->iItem));
    const std::vector<MountedImage>& images = Images().Images();
    const auto image = std::find_if(images.begin(), images.end(),
                                    [diskId](const MountedImage& each) { return each.diskId == diskId; });
    if (image == images.end() || image->driveLetter < u'A' || image->driveLetter > u'Z')
        return;
    const char letter = static_cast<char>(image->driveLetter);
    if (const VolumeLocation location = LocateVolume(letter); location.mountPoint) {
        if (const std::string failure = OpenFolder(*location.mountPoint); !failure.empty())
            MessageBox(failure, AfxGetAppName(), MB_OK | MB_ICONERROR);
        return;
    }
    if (OfferFileSystem(letter, this)) {
        Images().Refresh();
        return;
    }
    if (const std::string problem = FileSystemNotMountedMessage(letter); !problem.empty())
        MessageBox(problem, AfxGetAppName(), MB_OK | MB_ICONWARNING);
}
