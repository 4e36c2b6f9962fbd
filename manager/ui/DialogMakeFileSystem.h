// A mounted disk without a file system is met as a blank disk is: "The disk in drive S: has no
// file system. Make one now?" (template 138) with "ext4" (IDOK, the default), "FAT" (IDC_MAKE_FAT)
// and Cancel (Escape too). The driver makes the chosen file system and mounts it at the disk's
// folder; a refusal is told with the system's text.
#pragma once
#include "platform/ui/Dialog.h"

class DialogMakeFileSystem : public CDialogEx {
public:
    DialogMakeFileSystem(char letter, CWnd* parent = nullptr);

protected:
    BOOL OnInitDialog() override;

private:
    void OnFat();

    char letter_;

    DECLARE_MESSAGE_MAP()
};

// Whether the disk on the letter is attached to a device but nothing is mounted at its folder and
// the driver recorded no problem: no file system it recognised.
bool LacksFileSystem(char letter);

// Asks the question when the disk on the letter lacks a file system and, on ext4 or FAT, has the
// driver make it; tells a failure. False when nothing was asked.
bool OfferFileSystem(char letter, CWnd* parent);
