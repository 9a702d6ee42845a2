// Thread-safety annotations: clang checks at compile time (-Wthread-safety)
// that a member marked VYK_GUARDED_BY(m) is touched only while `m` is held,
// and that a lock taken is released. Under other compilers they expand to
// nothing. The capabilities they name are the annotated mutexes of
// util/mutex.hpp; std::mutex and the std lock types carry no annotations.
#pragma once

#if defined(__clang__)
#define VYK_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VYK_THREAD_ANNOTATION(x)
#endif

// On a class: its objects are locks.
#define VYK_CAPABILITY(name) VYK_THREAD_ANNOTATION(capability(name))
// On a class: an object that holds a lock from its construction to its end.
#define VYK_SCOPED_CAPABILITY VYK_THREAD_ANNOTATION(scoped_lockable)
// On a member: read only with the lock held, shared or exclusive; written
// only with it held exclusive.
#define VYK_GUARDED_BY(lock) VYK_THREAD_ANNOTATION(guarded_by(lock))
// On a function: it takes the lock (exclusive or shared) and keeps it.
#define VYK_ACQUIRE_CAPABILITY(...) VYK_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VYK_ACQUIRE_SHARED_CAPABILITY(...) VYK_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
// On a function: it releases a lock held, in whichever mode it is held.
#define VYK_RELEASE_CAPABILITY(...) VYK_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
// On a function: its callers hold the lock exclusive.
#define VYK_REQUIRES(...) VYK_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
