// The snapshot engine's work files: the fixed names it keeps in the work directory beside the
// searches' own (scan/workfiles.h), and clearing a set of them before a step writes it anew.
#pragma once

#include <cstddef>

// Captured lists and their sorted copies.
inline constexpr char wfsortds[] = "SORTDS.LST";
inline constexpr char wfsortfs[] = "SORTFS.LST";
inline constexpr char wfpersist[] = "persist.jnk";  // desktop object handles, from outside
inline constexpr char wfdeskhand[] = "DESKHAND.LST";
inline constexpr char wfpackwin[] = "PACKWIN.LST";
inline constexpr char wfpackdesk[] = "PACKDESK.LST";
inline constexpr char wfconfig[] = "CONFIG.LST";
inline constexpr char wfsnapcfg[] = "SNAPCFG.LST";
inline constexpr char wfclass[] = "CLASS.LST";
inline constexpr char wftos2ini[] = "TOS2.INI";
inline constexpr char wftsysini[] = "TSYS.INI";
inline constexpr char wfalldbak[] = "ALLDBAK.LST";
inline constexpr char wfallfbak[] = "ALLFBAK.LST";
inline constexpr char wftobjdirs[] = "TOBJDIRS.LST";
inline constexpr char wfdeskdirs[] = "DESKDIRS.LST";
inline constexpr char wfdeskfile[] = "DESKFILE.LST";
inline constexpr char wfuninstcfg[] =
    "UNINST.CFG";  // the engine's settings, in the start-up directory
inline constexpr char wfdonejnk[] = "done.jnk";
inline constexpr char wfteaseas[] = "teas.eas";  // in the current directory, not a work file

// Deletes the work files `names`; one that is there and stays is noted as a work-file failure
// (scan/workwrites.h), since what follows would read it as its own.
void deletesnapworkfiles(const char* const* names, std::size_t count);
