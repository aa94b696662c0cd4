// Handles, message parameters and the small structures that every part of the window system
// shares. Handles are 32-bit values as on the platform; a message parameter is pointer-sized.
#pragma once

#include <cstdint>

#include "os2/os2def.h"

using LHANDLE = ULONG;
using HAB = LHANDLE;       // anchor block: one per thread that uses the window system
using HMQ = LHANDLE;       // message queue: one per thread that owns windows
using HWND = LHANDLE;      // window (also a help instance)
using HMODULE = LHANDLE;   // resource module; 0 is the program's own resources
using HPOINTER = LHANDLE;  // icon or pointer
using HBITMAP = LHANDLE;
using PHWND = HWND*;
constexpr LHANDLE NULLHANDLE = 0;

using MPARAM = void*;
using MRESULT = void*;
using PMPARAM = MPARAM*;
using PFNWP = MRESULT (*)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

struct POINTL {
  LONG x;
  LONG y;
};
using PPOINTL = POINTL*;

struct SIZEL {
  LONG cx;
  LONG cy;
};

struct RECTL {
  LONG xLeft;
  LONG yBottom;
  LONG xRight;
  LONG yTop;
};
using PRECTL = RECTL*;

struct QMSG {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  ULONG time;
  POINTL ptl;
  ULONG reserved;
};
using PQMSG = QMSG*;

struct SWP {
  ULONG fl;
  LONG cy;
  LONG cx;
  LONG y;
  LONG x;
  HWND hwndInsertBehind;
  HWND hwnd;
  ULONG ulReserved1;
  ULONG ulReserved2;
};
using PSWP = SWP*;

// ---- Packing and unpacking message parameters and results ---------------------------------
// A parameter carries 32 bits of data in its low half (or a pointer); the helpers keep the
// platform's names and their truncating, sign-preserving behaviour.
inline MPARAM MPFROMLONG(LONG l) {
  return reinterpret_cast<MPARAM>(static_cast<std::uintptr_t>(static_cast<ULONG>(l)));
}
inline MPARAM MPFROMSHORT(LONG s) {
  return reinterpret_cast<MPARAM>(static_cast<std::uintptr_t>(static_cast<USHORT>(s)));
}
inline MPARAM MPFROM2SHORT(LONG s1, LONG s2) {
  return MPFROMLONG(static_cast<LONG>(static_cast<ULONG>(static_cast<USHORT>(s1)) |
                                      (static_cast<ULONG>(static_cast<USHORT>(s2)) << 16)));
}
inline MPARAM MPFROMCHAR(LONG c) { return MPFROMLONG(static_cast<UCHAR>(c)); }
inline MPARAM MPFROMHWND(HWND h) { return MPFROMLONG(static_cast<LONG>(h)); }
inline MPARAM MPFROMP(const void* p) { return const_cast<void*>(p); }
inline constexpr MPARAM MPVOID = nullptr;

inline ULONG LONGFROMMP(MPARAM mp) {
  return static_cast<ULONG>(reinterpret_cast<std::uintptr_t>(mp));
}
inline USHORT SHORT1FROMMP(MPARAM mp) { return static_cast<USHORT>(LONGFROMMP(mp)); }
inline USHORT SHORT2FROMMP(MPARAM mp) { return static_cast<USHORT>(LONGFROMMP(mp) >> 16); }
inline UCHAR CHAR1FROMMP(MPARAM mp) { return static_cast<UCHAR>(LONGFROMMP(mp)); }
inline UCHAR CHAR2FROMMP(MPARAM mp) { return static_cast<UCHAR>(LONGFROMMP(mp) >> 8); }
inline UCHAR CHAR3FROMMP(MPARAM mp) { return static_cast<UCHAR>(LONGFROMMP(mp) >> 16); }
inline UCHAR CHAR4FROMMP(MPARAM mp) { return static_cast<UCHAR>(LONGFROMMP(mp) >> 24); }
inline HWND HWNDFROMMP(MPARAM mp) { return LONGFROMMP(mp); }
inline PVOID PVOIDFROMMP(MPARAM mp) { return mp; }

inline MRESULT MRFROMLONG(LONG l) { return MPFROMLONG(l); }
inline MRESULT MRFROMSHORT(LONG s) { return MPFROMSHORT(s); }
inline MRESULT MRFROM2SHORT(LONG s1, LONG s2) { return MPFROM2SHORT(s1, s2); }
inline MRESULT MRFROMP(const void* p) { return const_cast<void*>(p); }
inline ULONG LONGFROMMR(MRESULT mr) { return LONGFROMMP(mr); }
inline USHORT SHORT1FROMMR(MRESULT mr) { return SHORT1FROMMP(mr); }
inline USHORT SHORT2FROMMR(MRESULT mr) { return SHORT2FROMMP(mr); }
inline PVOID PVOIDFROMMR(MRESULT mr) { return mr; }
