/*
 * Maps resource ids to icon bundles in one table for the process; registering an id again replaces
 * its icon.
 */
#include "platform/ui/Resources.h"

#include <map>
#include <wx/iconbndl.h>

namespace {

std::map<int, wxIconBundle>& Icons()
{
    static std::map<int, wxIconBundle> icons;
    return icons;
}

} // namespace

void RegisterIconResource(int id, const wxIconBundle& icon) { Icons()[id] = icon; }

wxIconBundle LoadIconResource(int id)
{
    auto it = Icons().find(id);
    return it == Icons().end() ? wxIconBundle() : it->second;
}
