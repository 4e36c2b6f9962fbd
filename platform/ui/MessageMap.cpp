/*
 * Finds the handler for a command or notification by walking the tables from the object's own
 * class towards its bases, then calls it through the entry's thunk. The first match wins, so a
 * derived class overrides its base's entry.
 */
#include "platform/ui/MessageMap.h"

const MessageMap* CCmdTarget::GetThisMessageMap()
{
    static const MessageMapEntry entries[] = {MessageMapEntry{}};
    // The null base ends the walk in Find.
    static const MessageMap map{nullptr, entries};
    return &map;
}

const MessageMapEntry* CCmdTarget::Find(MessageKind kind, UINT code, UINT id) const
{
    for (const MessageMap* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
        for (const MessageMapEntry* e = map->entries; e->kind != MessageKind::End; ++e) {
            if (e->kind != kind || e->code != code)
                continue;
            // Reflected entries carry the id range 0 to 0, so the id is not compared for them.
            if (kind == MessageKind::NotifyReflect || (id >= e->idFirst && id <= e->idLast))
                return e;
        }
    }
    return nullptr;
}

bool CCmdTarget::DispatchCommand(UINT id, UINT code)
{
    const MessageMapEntry* e = Find(MessageKind::Command, code, id);
    if (!e)
        return false;
    e->thunk(this, id, nullptr, nullptr);
    return true;
}

bool CCmdTarget::DispatchNotify(UINT id, NMHDR* nm, LRESULT* result, bool reflected)
{
    const MessageMapEntry* e = Find(reflected ? MessageKind::NotifyReflect : MessageKind::Notify, nm->code, id);
    if (!e)
        return false;
    e->thunk(this, id, nm, result);
    return true;
}
