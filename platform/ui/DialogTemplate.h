// A dialog template is data: one table of controls per dialog, positions and sizes in dialog
// units, the system's control ids. The framework turns it into wx controls when the dialog's
// window is created (see Dialog.h).
#pragma once
#include <span>
#include "platform/ui/WinTypes.h"

enum class ControlKind {
    PushButton,  // wxButton; BS_DEFPUSHBUTTON makes it the default button
    CheckBox,    // wxCheckBox (an automatic check box)
    Edit,        // wxTextCtrl; ES_PASSWORD, ES_NUMBER (typed digits only), ES_READONLY, ES_MULTILINE
    Static,      // wxStaticText; '&' marks a mnemonic unless SS_NOPREFIX
    GroupBox,    // wxStaticBox, a sibling of the controls drawn inside it
    Icon,        // wxStaticBitmap showing the icon resource ControlTemplate::resource
    ListView,    // CListCtrl's window: report view (LVS_REPORT), LVS_SINGLESEL
    ComboBox,    // CBS_DROPDOWNLIST: a choice; CBS_DROPDOWN: an editable combo. cy is the height
                 // with the list dropped down; the closed control keeps its natural height
    ProgressBar, // the framework's own bar (draws its colour, see ProgressCtrl.h)
    TabControl,  // the framework's own tab strip (see TabCtrl.h); pages are placed by the owner
};

struct ControlTemplate {
    ControlKind kind;
    int id;           // the system's id, IDC_STATIC for none
    int x, y, cx, cy; // dialog units
    const char* text; // UTF-8, may be null
    DWORD style = 0;  // WS_* and the kind's own bits (WS_VISIBLE is implied, WS_DISABLED honoured)
    int resource = 0; // ControlKind::Icon: the icon resource (see RegisterIconResource)
};

struct DialogTemplate {
    int id;              // the template's resource number (103, ...)
    const char* caption; // UTF-8; a wizard page's caption becomes the wizard's title
    int cx, cy;          // client size, dialog units
    DWORD style;         // WS_CHILD for pages; WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX ... for dialogs
    std::span<const ControlTemplate> controls;
};

// The templates of a program, for checks that walk them all (that no two controls of one window
// share a mnemonic, say): each template's file registers it with a TemplateRegistration beside it.
struct TemplateRegistration {
    explicit TemplateRegistration(const DialogTemplate& dialogTemplate);
};
std::span<const DialogTemplate* const> RegisteredTemplates();
