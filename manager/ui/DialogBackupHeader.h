// "Backup image header": copies the start of an image (512 bytes of a V3 image, 1024 of a V4
// image) into a new header backup file. The version comes from opening the image with its
// password ("Open Image") or is chosen by hand, since a backup needs no password.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/ComboBox.h"
#include "platform/ui/Dialog.h"

class DialogBackupHeader : public CDialogEx {
public:
    explicit DialogBackupHeader(std::string imagePath, CWnd* parent = nullptr);

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    // Writes the backup; stays open with a message when the version is not chosen or the copy fails.
    void OnOK() override;

private:
    void OnBrowse();
    void OnOpenImage();
    void OnKeyFiles();

    std::string imagePath_;
    std::string backupPath_;
    CComboBox version_;
    CComboBox cipher_;
    std::vector<std::string> keyFiles_;

    DECLARE_MESSAGE_MAP()
};
