// A hook into the modal loops of dialogs and wizards: once such a loop runs (after OnInitDialog
// and the first page's OnSetActive), the installed hook is called with the dialog from inside it.
// The program installs none; a test driver installs one to act in the dialog as a user would.
#pragma once

class CWnd;

using ModalHook = void (*)(CWnd& dialog);

// Installs hook (null: none); returns the one that was in force.
ModalHook SetModalHook(ModalHook hook);

namespace UiInternal {

// A modal loop has started (CDialogEx::DoModal): the installed hook, if any, is called.
void ModalEntered(CWnd& dialog);

} // namespace UiInternal
