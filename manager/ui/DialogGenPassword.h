// "Generate password" (template 136): draws a random password from the chosen character classes
// or a custom set and shows it for the user to copy. The openers take nothing from it.
#pragma once
#include <cstdint>
#include <string>

#include "crypto/SecureHeap.h"
#include "platform/ui/Dialog.h"

class DialogGenPassword : public CDialogEx {
public:
    // Makes sure the random generator exists and has been initialised (its dialog may run; this
    // dialog opens whatever that dialog's result).
    explicit DialogGenPassword(CWnd* parent = nullptr);

    // The option bits of GeneratePassword that the check boxes choose.
    std::uint32_t Options() const;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;

private:
    void OnCustomSet();
    void OnGenerate();

    int upper_ = BST_CHECKED;
    int lower_ = BST_CHECKED;
    int numbers_ = BST_CHECKED;
    int special_ = BST_UNCHECKED;
    int easyToRead_ = BST_UNCHECKED;
    int custom_ = BST_UNCHECKED;
    std::string customSet_;
    int length_ = 20;
    // The last generated password, in the 8-bit code page, zeroed when replaced and at the end.
    Tessel::SecureBlock generated_;

    DECLARE_MESSAGE_MAP()
};
