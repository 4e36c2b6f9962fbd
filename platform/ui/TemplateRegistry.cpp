// The program's registered dialog templates (DialogTemplate.h).
#include <vector>
#include "platform/ui/DialogTemplate.h"

namespace {

// Made on first use: registrations run during the static initialisation of other files.
std::vector<const DialogTemplate*>& Registry()
{
    static std::vector<const DialogTemplate*> templates;
    return templates;
}

} // namespace

TemplateRegistration::TemplateRegistration(const DialogTemplate& dialogTemplate)
{
    Registry().push_back(&dialogTemplate);
}

std::span<const DialogTemplate* const> RegisteredTemplates() { return Registry(); }
