#pragma once

// KESTREL_EXPORT marks the classes and free functions the kestrel library
// exports; everything else in it is hidden. The library's own sources are
// compiled with KESTREL_BUILDING. Programs that link the library's objects
// directly rather than the shared library (the tests of its internals) define
// KESTREL_STATIC, so that on Windows nothing is taken from a DLL.
#if defined(_WIN32) || defined(__CYGWIN__)
#if defined(KESTREL_STATIC)
#define KESTREL_EXPORT
#elif defined(KESTREL_BUILDING)
#define KESTREL_EXPORT __declspec(dllexport)
#else
#define KESTREL_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define KESTREL_EXPORT __attribute__((visibility("default")))
#else
#define KESTREL_EXPORT
#endif
