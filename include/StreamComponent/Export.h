// The library's one export macro.
//
// Symbols are hidden by default; SC_API marks the external interfaces, which land in
// the DLL's export table on Windows and keep default visibility on Linux. Library
// sources are compiled with SC_BUILDING; code that links the internal static archive
// (the tests) is compiled with SC_STATIC and sees no import decoration.
#pragma once

#if defined(SC_STATIC)
#define SC_API
#elif defined(_WIN32)
#if defined(SC_BUILDING)
#define SC_API __declspec(dllexport)
#else
#define SC_API __declspec(dllimport)
#endif
#else
#define SC_API __attribute__((visibility("default")))
#endif
