// Clang's thread-safety attributes under short names. Other compilers see
// nothing; a clang build with -Wthread-safety checks every GUARDED_BY member and
// REQUIRES function at compile time.
#pragma once

#if defined(__clang__)
#define KEPDMX_TSA(x) __attribute__((x))
#else
#define KEPDMX_TSA(x)
#endif

#define CAPABILITY(x) KEPDMX_TSA(capability(x))
#define SCOPED_CAPABILITY KEPDMX_TSA(scoped_lockable)
#define GUARDED_BY(x) KEPDMX_TSA(guarded_by(x))
#define PT_GUARDED_BY(x) KEPDMX_TSA(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KEPDMX_TSA(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KEPDMX_TSA(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KEPDMX_TSA(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KEPDMX_TSA(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KEPDMX_TSA(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KEPDMX_TSA(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KEPDMX_TSA(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) KEPDMX_TSA(assert_capability(x))
#define RETURN_CAPABILITY(x) KEPDMX_TSA(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KEPDMX_TSA(no_thread_safety_analysis)
