#pragma once

// Lock annotations the compiler checks: clang's thread-safety analysis reads
// them (scripts/thread-safety runs it over every unit that holds a lock); under
// other compilers they expand to nothing.
//
//   KV_GUARDED_BY(mu)     a member read or written only with mu held
//   KV_PT_GUARDED_BY(mu)  the object a pointer member points to, likewise
//   KV_REQUIRES(mu)       a function (or lambda) called only with mu held
//   KV_EXCLUDES(mu)       a function that takes mu itself, so must not be
//                         called with it held
//   KV_ACQUIRE/RELEASE    a function that takes or releases a lock
//   KV_NO_THREAD_SAFETY_ANALYSIS  a function the analysis cannot follow; say
//                         why beside it
//   KV_GUARDS_OPERATION("what")  a lock that guards no member but a run of
//                         work (one exchange with a device, one purchase):
//                         says which. The compiler reads nothing here;
//                         scripts/thread-safety refuses a mutex member that
//                         names neither a guarded member nor an operation.

#if defined(__clang__)
#define KV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KV_THREAD_ANNOTATION(x)
#endif

#define KV_CAPABILITY(x) KV_THREAD_ANNOTATION(capability(x))
#define KV_SCOPED_CAPABILITY KV_THREAD_ANNOTATION(scoped_lockable)
#define KV_GUARDED_BY(x) KV_THREAD_ANNOTATION(guarded_by(x))
#define KV_PT_GUARDED_BY(x) KV_THREAD_ANNOTATION(pt_guarded_by(x))
#define KV_ACQUIRED_BEFORE(...) KV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define KV_ACQUIRED_AFTER(...) KV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define KV_REQUIRES(...) KV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define KV_REQUIRES_SHARED(...) KV_THREAD_ANNOTATION(requires_shared_capability(__VA_ARGS__))
#define KV_ACQUIRE(...) KV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define KV_ACQUIRE_SHARED(...) KV_THREAD_ANNOTATION(acquire_shared_capability(__VA_ARGS__))
#define KV_RELEASE(...) KV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define KV_RELEASE_SHARED(...) KV_THREAD_ANNOTATION(release_shared_capability(__VA_ARGS__))
#define KV_RELEASE_GENERIC(...) KV_THREAD_ANNOTATION(release_generic_capability(__VA_ARGS__))
#define KV_TRY_ACQUIRE(...) KV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define KV_EXCLUDES(...) KV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define KV_ASSERT_CAPABILITY(x) KV_THREAD_ANNOTATION(assert_capability(x))
#define KV_RETURN_CAPABILITY(x) KV_THREAD_ANNOTATION(lock_returned(x))
#define KV_NO_THREAD_SAFETY_ANALYSIS KV_THREAD_ANNOTATION(no_thread_safety_analysis)
#define KV_GUARDS_OPERATION(what)
