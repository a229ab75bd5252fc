#pragma once
// Turns one g++ warning off for the lines between the two macros, where g++
// is known to be wrong; other compilers see nothing. Name the GCC bug beside
// each use.
//
//   // g++ 12 ... (GCC bug 105651)
//   LORVEY_GCC_WARNING_OFF("-Wrestrict")
//   ...
//   LORVEY_GCC_WARNING_ON()

#if defined(__GNUC__) && !defined(__clang__)
#define LORVEY_GCC_PRAGMA(text) _Pragma(#text)
#define LORVEY_GCC_WARNING_OFF(name) _Pragma("GCC diagnostic push") LORVEY_GCC_PRAGMA(GCC diagnostic ignored name)
#define LORVEY_GCC_WARNING_ON() _Pragma("GCC diagnostic pop")
#else
#define LORVEY_GCC_WARNING_OFF(name)
#define LORVEY_GCC_WARNING_ON()
#endif
