// The snapshot engine's file names: the work files it keeps in the work directory beside the
// searches' own (scan/work/workfiles.h), the archives' names, and clearing a set of work files
// before a step writes it anew.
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

// Each side of a comparison, unpacked from its archive (1 the earlier, 2 the later), and the
// sorted paths of its packed list.
inline constexpr char wfpckdesk1[] = "PCKDESK1.LST";
inline constexpr char wfdskhand1[] = "DSKHAND1.LST";
inline constexpr char wfpacked1[] = "PACKED1.LST";
inline constexpr char wfpackwin1[] = "PACKWIN1.LST";
inline constexpr char wfsnapcfg1[] = "SNAPCFG1.LST";
inline constexpr char wftos21ini[] = "TOS21.INI";
inline constexpr char wftsys1ini[] = "TSYS1.INI";
inline constexpr char wfconfig1[] = "CONFIG1.LST";
inline constexpr char wfclass1[] = "CLASS1.LST";
inline constexpr char wfpckdesk2[] = "PCKDESK2.LST";
inline constexpr char wfdskhand2[] = "DSKHAND2.LST";
inline constexpr char wfpacked2[] = "PACKED2.LST";
inline constexpr char wfpackwin2[] = "PACKWIN2.LST";
inline constexpr char wfsnapcfg2[] = "SNAPCFG2.LST";
inline constexpr char wftos22ini[] = "TOS22.INI";
inline constexpr char wftsys2ini[] = "TSYS2.INI";
inline constexpr char wfconfig2[] = "CONFIG2.LST";
inline constexpr char wfclass2[] = "CLASS2.LST";
inline constexpr char wfsortds1[] = "SORTDS1.LST";
inline constexpr char wfsortds2[] = "SORTDS2.LST";
inline constexpr char wfsortfs1[] = "SORTFS1.LST";
inline constexpr char wfsortfs2[] = "SORTFS2.LST";

// What a comparison's passes write: what only the earlier side holds (1), only the later (2).
inline constexpr char wfdiffds1[] = "DIFFDS1.LST";
inline constexpr char wfdiffds2[] = "DIFFDS2.LST";
inline constexpr char wfdifffs1[] = "DIFFFS1.LST";
inline constexpr char wfdifffs2[] = "DIFFFS2.LST";
inline constexpr char wfdiffcls1[] = "DIFFCLS1.LST";
inline constexpr char wfdiffcls2[] = "DIFFCLS2.LST";
inline constexpr char wfdiffpk1[] = "DIFFPK1.LST";
inline constexpr char wfdiffpk2[] = "DIFFPK2.LST";
inline constexpr char wfdpckdsk1[] = "DPCKDSK1.LST";
inline constexpr char wfdpckdsk2[] = "DPCKDSK2.LST";
inline constexpr char wfddskhnd1[] = "DDSKHND1.LST";
inline constexpr char wfddskhnd2[] = "DDSKHND2.LST";
inline constexpr char wfdiffcfg1[] = "DIFFCFG1.LST";
inline constexpr char wfdiffcfg2[] = "DIFFCFG2.LST";

// The parts of a difference archive and the lists repacked into it.
inline constexpr char wfdpacked2[] = "DPACKED2.LST";
inline constexpr char wfdpckwin2[] = "DPCKWIN2.LST";
inline constexpr char wfdsnpcfg2[] = "DSNPCFG2.LST";
inline constexpr char wftos2dif2[] = "TOS2DIF2.LST";
inline constexpr char wftsysdif2[] = "TSYSDIF2.LST";
inline constexpr char wfdiffcfg3[] = "DIFFCFG3.LST";
inline constexpr char wfdiffwin2[] = "DIFFWIN2.LST";
inline constexpr char wfdiffdsk3[] = "DIFFDSK3.LST";

// The capture's scratch files.
inline constexpr char wfcdirs1[] = "CDIRS1.LST";
inline constexpr char wfcdirs2[] = "CDIRS2.LST";
inline constexpr char wfdeskdir[] = "DESKDIR.LST";
inline constexpr char wflocrem[] = "LOCREM.LST";
inline constexpr char wftempdirs[] = "TEMPDIRS.LST";
inline constexpr char wftemploc[] = "TEMPLOC.LST";
inline constexpr char wftemprem[] = "TEMPREM.LST";
inline constexpr char wftmpdirs[] = "TMPDIRS.LST";
inline constexpr char wftmrg0[] = "TMRG0";
inline constexpr char wftmrg1[] = "TMRG1";
inline constexpr char wftmrg2[] = "TMRG2";
inline constexpr char wftmrg3[] = "TMRG3";
inline constexpr char wftmrg4[] = "TMRG4";
inline constexpr char wftsnapini[] = "TSNAP.INI";
inline constexpr char wftsnap1ini[] = "TSNAP1.INI";
inline constexpr char wftsnap2ini[] = "TSNAP2.INI";

// The archives below the start-up directory: SNAPS\SNAP0000.SNP, SNAPS\SNAP0001.SNP, ..., each
// with SNAPnnnn.drives beside it (snapshot/snaparchive.h, snapshot/snapdrives.h).
inline constexpr char snapsfolder[] = "SNAPS";
inline constexpr char snaparchiveprefix[] = "SNAP";
inline constexpr char snaparchivesuffix[] = ".SNP";
inline constexpr char snapdrivessuffix[] = ".drives";

// Deletes the work files `names`; one that is there and stays is noted as a work-file failure
// (scan/work/workwrites.h), since what follows would read it as its own.
void deletesnapworkfiles(const char* const* names, std::size_t count);
