/*
 * Keeps one hook for the process and calls it when a modal loop reports its start.
 */
#include "platform/ui/ModalHook.h"

#include <utility>

namespace {

ModalHook installed = nullptr;

} // namespace

ModalHook SetModalHook(ModalHook hook) { return std::exchange(installed, hook); }

namespace UiInternal {

void ModalEntered(CWnd& dialog)
{
    if (installed)
        installed(dialog);
}

} // namespace UiInternal
