#pragma once
// The lock rules as declarations that clang's thread-safety analysis (-Wthread-safety) checks:
// which type is a lock, what each lock guards, and which lock a function takes, gives back or
// expects held. Other compilers see nothing.

#if defined(__clang__)
#define OXQ_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define OXQ_THREAD_ANNOTATION(x)
#endif

// A type whose objects are locks.
#define OXQ_CAPABILITY(name) OXQ_THREAD_ANNOTATION(capability(name))
// A type that holds a lock for its lifetime.
#define OXQ_SCOPED_CAPABILITY OXQ_THREAD_ANNOTATION(scoped_lockable)

// A member read only with the lock held (shared at least) and written only with it held exclusively.
#define OXQ_GUARDED_BY(lock) OXQ_THREAD_ANNOTATION(guarded_by(lock))
// The same for what a pointer member points to.
#define OXQ_PT_GUARDED_BY(lock) OXQ_THREAD_ANNOTATION(pt_guarded_by(lock))

// The caller holds the lock exclusively, or at least shared.
#define OXQ_REQUIRES(...) OXQ_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define OXQ_REQUIRES_SHARED(...) OXQ_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
// The caller must not hold the lock (the function takes it itself).
#define OXQ_EXCLUDES(...) OXQ_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))

// The function takes the lock exclusively or shared, and returns holding it.
#define OXQ_ACQUIRE(...) OXQ_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define OXQ_ACQUIRE_SHARED(...) OXQ_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// The function gives the lock back: held exclusively, shared, or either way.
#define OXQ_RELEASE(...) OXQ_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define OXQ_RELEASE_SHARED(...) OXQ_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define OXQ_RELEASE_GENERIC(...) OXQ_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))

// The function's body is not checked: the lock's own implementation, whose state the analysis
// cannot follow.
#define OXQ_NO_THREAD_SAFETY_ANALYSIS OXQ_THREAD_ANNOTATION(no_thread_safety_analysis)
