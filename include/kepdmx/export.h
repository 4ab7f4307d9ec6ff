// What libkepdmx.so exports, and the language the C++ headers need (every
// public C++ header includes this one). The library is built with every symbol
// hidden; KEPDMX_API marks the classes and functions of these public headers,
// which alone are visible to programs. KEPDMX_LOCAL keeps a member of an
// exported class (a private helper) inside the library.
#pragma once

#if defined(__cplusplus) && __cplusplus < 202002L
#error \
    "the kepdmx C++ headers need C++20: compile with -std=c++20 (pkg-config --cflags kepdmx gives it)"
#endif

#define KEPDMX_API __attribute__((visibility("default")))
#define KEPDMX_LOCAL __attribute__((visibility("hidden")))
