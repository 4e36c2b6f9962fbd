// The "Images" page (template 103): the driver's mounted disks with their letter, size, path,
// folder (where the disk's file system is mounted) and owner, and the buttons that mount, create
// and dismount images. Double-click or Enter on a row opens the disk's folder in the desktop's
// file manager; on a disk without a file system it offers to make one.
#pragma once
#include <cstdint>
#include <optional>

#include "manager/ui/ImagesModel.h"
#include "manager/ui/View.h"
#include "platform/ui/Button.h"
#include "platform/ui/Dialog.h"
#include "platform/ui/DynamicLayout.h"
#include "platform/ui/ListCtrl.h"

class ImagesView : public CDialogEx, public View<ImagesView> {
public:
    ImagesView(ImagesModel& model, CWnd* parent);

    // Rebuilds the rows from the model's list; the disk id is each row's item data.
    void UpdateView();
    // The no-driver state after the driver stopped under the window; told once.
    void DriverStopped();

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;

private:
    ImagesModel& Images() const { return static_cast<ImagesModel&>(Model()); }

    void DisableDriverButtons();
    std::optional<char> LetterOfDisk(std::int32_t diskId) const;

    void OnMountImage();
    void OnCreateImage();
    void OnDismountImage();
    void OnDismountAll();
    void OnImageActivate(NMHDR* nm, LRESULT* result);

    CListCtrl list_;
    CMFCDynamicLayout layout_;
    CButton mount_;
    CButton dismount_;
    CButton dismountAll_;
    bool stopTold_ = false;

    DECLARE_MESSAGE_MAP()
};
