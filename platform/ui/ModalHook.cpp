#include "platform/ui/ModalHook.h"

#include <utility>
#include "platform/ui/FrameworkInternals.h"

namespace {

ModalHook installed = nullptr;

} // namespace

ModalHook SetModalHook(ModalHook hook) { return std::exchange(installed, hook); }

namespace UiInternal {

void ModalEntered(CWnd& dialog) {
    if (installed) installed(dialog);
}

} // namespace UiInternal
