// Kernel objects: reference counted; a handle is an object pointer that holds one reference and
// one handle count. Closing the last handle lets the object act (a temporary directory goes away).
#pragma once
#include <atomic>

#include "platform/kernel/Status.h"

namespace Kernel {

class Object {
public:
    Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    void Reference() { references_.fetch_add(1); }
    void Dereference()
    {
        if (references_.fetch_sub(1) == 1)
            delete this;
    }
    int References() const { return references_.load(); }

    // Handles: a new handle adds a reference; closing it drops one.
    void OpenHandle()
    {
        handles_.fetch_add(1);
        Reference();
    }
    void CloseHandle()
    {
        if (handles_.fetch_sub(1) == 1)
            OnLastHandleClosed();
        Dereference();
    }

protected:
    virtual ~Object() = default;
    virtual void OnLastHandleClosed() {}

private:
    std::atomic<int> references_{1}; // atomic
    std::atomic<int> handles_{0};    // atomic
};

using HANDLE = Object*;

// Opens a handle on a new object and drops the creator's reference: the handle then owns it.
inline HANDLE MakeHandle(Object* object)
{
    object->OpenHandle();
    object->Dereference();
    return object;
}

inline NTSTATUS ZwClose(HANDLE handle)
{
    if (!handle)
        return STATUS_INVALID_HANDLE;
    handle->CloseHandle();
    return STATUS_SUCCESS;
}

inline void ObReferenceObject(Object* object) { object->Reference(); }
inline void ObDereferenceObject(Object* object) { object->Dereference(); }

} // namespace Kernel
