// LOCKING_IS_REAL: 0 under AddressSanitizer, which turns mlock into a no-op, else 1. Tests of
// locked memory expect locked pages only where locking is real.
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define LOCKING_IS_REAL 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LOCKING_IS_REAL 0
#endif
#endif
#ifndef LOCKING_IS_REAL
#define LOCKING_IS_REAL 1
#endif
