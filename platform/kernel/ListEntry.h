// Doubly linked intrusive list with a head entry, as the kernel's queues use it.
#pragma once
#include <cstddef>

namespace Kernel {

struct ListEntry {
    ListEntry* Flink;
    ListEntry* Blink;
};

inline void InitializeListHead(ListEntry* head) { head->Flink = head->Blink = head; }
inline bool IsListEmpty(const ListEntry* head) { return head->Flink == head; }

inline void InsertTailList(ListEntry* head, ListEntry* entry)
{
    ListEntry* last = head->Blink;
    entry->Flink = head;
    entry->Blink = last;
    last->Flink = entry;
    head->Blink = entry;
}

// The first entry, unlinked; the head itself when the list is empty.
inline ListEntry* RemoveHeadList(ListEntry* head)
{
    ListEntry* first = head->Flink;
    if (first == head)
        return head;
    head->Flink = first->Flink;
    first->Flink->Blink = head;
    first->Flink = first->Blink = nullptr;
    return first;
}

// The object that holds a list entry as its member `field`.
#define KERNEL_CONTAINING_RECORD(address, Type, field) \
    reinterpret_cast<Type*>(reinterpret_cast<char*>(address) - offsetof(Type, field))

} // namespace Kernel
