// Wiping of secrets: a memset the compiler may not drop as a dead store. Standard C++ only,
// below every other part of the tree.
#pragma once
#include <cstddef>
#include <cstring>

namespace Base {

inline void SecureZero(void* p, std::size_t n)
{
    if (n == 0)
        return; // also covers a null pointer with no length, which memset does not allow
    std::memset(p, 0, n);
    // The barrier tells the compiler the zeroed memory is observed.
    asm volatile("" : : "r"(p) : "memory");
}

template <class T>
inline void SecureZeroObject(T& object)
{
    SecureZero(&object, sizeof object);
}

} // namespace Base
