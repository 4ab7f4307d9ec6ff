// What libkepdmx.so exports. The library is built with every symbol hidden;
// KEPDMX_API marks the classes and functions of these public headers, which
// alone are visible to programs. KEPDMX_LOCAL keeps a member of an exported
// class (a private helper) inside the library.
#pragma once

#define KEPDMX_API __attribute__((visibility("default")))
#define KEPDMX_LOCAL __attribute__((visibility("hidden")))
