#pragma once
// Compiles the functions between TALVO_VECTOR_TARGET_BEGIN("features") and
// TALVO_VECTOR_TARGET_END for the named instruction-set extensions (as
// "avx2"), with gcc's target pragma or clang's attribute pragma (clang
// ignores gcc's). Such code runs only where a processor check found the
// extensions.
#define TALVO_VECTOR_PRAGMA(...) _Pragma(#__VA_ARGS__)
#if defined(__clang__)
#define TALVO_VECTOR_TARGET_BEGIN(features)                                                                          \
    TALVO_VECTOR_PRAGMA(clang attribute push(__attribute__((target(features))), apply_to = function))
#define TALVO_VECTOR_TARGET_END TALVO_VECTOR_PRAGMA(clang attribute pop)
#else
#define TALVO_VECTOR_TARGET_BEGIN(features) TALVO_VECTOR_PRAGMA(GCC push_options) TALVO_VECTOR_PRAGMA(GCC target(features))
#define TALVO_VECTOR_TARGET_END TALVO_VECTOR_PRAGMA(GCC pop_options)
#endif
