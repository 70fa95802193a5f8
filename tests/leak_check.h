// Asks LeakSanitizer, in the middle of a test, whether memory has become
// unreachable: a fault that would otherwise show only at the process's end,
// far from the test that caused it. Without the sanitizer it finds nothing.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define ZT_LEAK_CHECK 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ZT_LEAK_CHECK 1
#endif

#ifdef ZT_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace testkit {

// True when LeakSanitizer finds blocks that nothing points to any more.
inline bool leaks_now()
{
#ifdef ZT_LEAK_CHECK
    return __lsan_do_recoverable_leak_check() != 0;
#else
    return false;
#endif
}

} // namespace testkit
