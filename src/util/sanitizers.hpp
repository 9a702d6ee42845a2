// Which sanitizer this translation unit is built for: VYK_THREAD_SANITIZER
// and VYK_ADDRESS_SANITIZER are 1 under ThreadSanitizer and
// AddressSanitizer, 0 otherwise. gcc announces them with __SANITIZE_THREAD__
// and __SANITIZE_ADDRESS__, clang only through __has_feature.
#pragma once

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VYK_CLANG_THREAD_SANITIZER 1
#endif
#if __has_feature(address_sanitizer)
#define VYK_CLANG_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_THREAD__) || defined(VYK_CLANG_THREAD_SANITIZER)
#define VYK_THREAD_SANITIZER 1
#else
#define VYK_THREAD_SANITIZER 0
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(VYK_CLANG_ADDRESS_SANITIZER)
#define VYK_ADDRESS_SANITIZER 1
#else
#define VYK_ADDRESS_SANITIZER 0
#endif
