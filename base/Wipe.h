// Secrets that wipe themselves when their scope ends, on every path, early returns included:
// Wiped<T> owns its value, WipeOnExit wipes an object owned elsewhere (a local another call fills).
// Standard C++ only, below every other part of the tree.
#pragma once
#include "base/SecureZero.h"

namespace Base {

template <class T>
class Wiped {
public:
    Wiped() = default;
    ~Wiped() { SecureZeroObject(value); }
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;

    T value{};
};

template <class T>
class WipeOnExit {
public:
    explicit WipeOnExit(T& object) : object_(object) {}
    ~WipeOnExit() { SecureZeroObject(object_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    T& object_;
};

} // namespace Base
