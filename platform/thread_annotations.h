/*
 * Wraps Clang's thread-safety attributes in SENLO_ macros, so a field can name the lock that
 * guards it and a method the locks it needs or must not hold; clang can check these, and other
 * compilers see nothing.
 */
#pragma once

// Clang thread-safety annotations; g++ ignores them, clang-tidy checks them.
#if defined(__clang__)
#define SENLO_THREAD_ANNOTATION(x) __attribute__((x))
#else
// Empty, so annotated declarations still compile without clang.
#define SENLO_THREAD_ANNOTATION(x)
#endif

#define SENLO_CAPABILITY(x) SENLO_THREAD_ANNOTATION(capability(x))
#define SENLO_SCOPED_CAPABILITY SENLO_THREAD_ANNOTATION(scoped_lockable)
#define SENLO_GUARDED_BY(x) SENLO_THREAD_ANNOTATION(guarded_by(x))
#define SENLO_PT_GUARDED_BY(x) SENLO_THREAD_ANNOTATION(pt_guarded_by(x))
// The caller must already hold the named locks, as the ...Locked methods declare for mu_.
#define SENLO_REQUIRES(...) SENLO_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define SENLO_REQUIRES_SHARED(...) SENLO_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The caller must not hold the named locks, because the method takes them itself.
#define SENLO_EXCLUDES(...) SENLO_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define SENLO_ACQUIRE(...) SENLO_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define SENLO_ACQUIRE_SHARED(...) SENLO_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define SENLO_RELEASE(...) SENLO_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define SENLO_RELEASE_SHARED(...) SENLO_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define SENLO_RELEASE_GENERIC(...) SENLO_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define SENLO_NO_THREAD_SAFETY_ANALYSIS SENLO_THREAD_ANNOTATION(no_thread_safety_analysis)
