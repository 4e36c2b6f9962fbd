// Message boxes and file dialogs are answered by the process's responder: by default the real
// wx dialogs; tests install a scripted one (the test driver, platform_ui_testing) that answers
// from a script and records what was asked.
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include "platform/ui/WinTypes.h"

struct MessageBoxRequest {
    HWND owner; // null: no owner
    std::string text;
    std::string caption;
    UINT type; // MB_* buttons | MB_ICON*
};

struct FileDialogRequest {
    bool open; // open (true) or save (false)
    HWND owner;
    std::string title;                                        // empty: the toolkit's own
    std::vector<std::pair<std::string, std::string>> filters; // (name, pattern), e.g. ("Images", "*.img")
    std::string initialFile;
    DWORD flags;               // OFN_*
    std::string initialFolder; // where the chooser opens; empty: the toolkit's choice
};

class Responder {
public:
    virtual ~Responder() = default;
    // IDOK, IDCANCEL, IDYES, IDNO, ...
    virtual int MessageBox(const MessageBoxRequest& request) = 0;
    // The chosen path, or nothing when the user cancelled.
    virtual std::optional<std::string> FileDialog(const FileDialogRequest& request) = 0;
};

// The responder in force; the default shows real dialogs.
Responder& GetResponder();
// Installs responder (null: the default again); returns the one that was in force. The caller
// keeps ownership and keeps it alive while installed.
Responder* SetResponder(Responder* responder);
