// The snapshot engine's file names: the work files it keeps in the work directory beside the
// searches' own (scan/work/workfiles.h), the archives' names, and clearing a set of work files
// before a step writes it anew.
#pragma once

#include <cstddef>

// Captured lists and their sorted copies.
inline constexpr char kWfSortds[] = "SORTDS.LST";
inline constexpr char kWfSortfs[] = "SORTFS.LST";
inline constexpr char kWfPersist[] = "persist.jnk";  // desktop object handles, from outside
inline constexpr char kWfDeskhand[] = "DESKHAND.LST";
inline constexpr char kWfPackwin[] = "PACKWIN.LST";
inline constexpr char kWfPackdesk[] = "PACKDESK.LST";
inline constexpr char kWfConfig[] = "CONFIG.LST";
inline constexpr char kWfSnapcfg[] = "SNAPCFG.LST";
inline constexpr char kWfClass[] = "CLASS.LST";
inline constexpr char kWfTos2ini[] = "TOS2.INI";
inline constexpr char kWfTsysini[] = "TSYS.INI";
inline constexpr char kWfAlldbak[] = "ALLDBAK.LST";
inline constexpr char kWfAllfbak[] = "ALLFBAK.LST";
inline constexpr char kWfTobjdirs[] = "TOBJDIRS.LST";
inline constexpr char kWfDeskdirs[] = "DESKDIRS.LST";
inline constexpr char kWfDeskfile[] = "DESKFILE.LST";
inline constexpr char kWfUninstcfg[] =
    "UNINST.CFG";  // the engine's settings, in the start-up directory
inline constexpr char kWfDonejnk[] = "done.jnk";
inline constexpr char kWfTeaseas[] = "teas.eas";  // in the current directory, not a work file

// Each side of a comparison, unpacked from its archive (1 the earlier, 2 the later), and the
// sorted paths of its packed list.
inline constexpr char kWfPckdesk1[] = "PCKDESK1.LST";
inline constexpr char kWfDskhand1[] = "DSKHAND1.LST";
inline constexpr char kWfPacked1[] = "PACKED1.LST";
inline constexpr char kWfPackwin1[] = "PACKWIN1.LST";
inline constexpr char kWfSnapcfg1[] = "SNAPCFG1.LST";
inline constexpr char kWfTos21ini[] = "TOS21.INI";
inline constexpr char kWfTsys1ini[] = "TSYS1.INI";
inline constexpr char kWfConfig1[] = "CONFIG1.LST";
inline constexpr char kWfClass1[] = "CLASS1.LST";
inline constexpr char kWfPckdesk2[] = "PCKDESK2.LST";
inline constexpr char kWfDskhand2[] = "DSKHAND2.LST";
inline constexpr char kWfPacked2[] = "PACKED2.LST";
inline constexpr char kWfPackwin2[] = "PACKWIN2.LST";
inline constexpr char kWfSnapcfg2[] = "SNAPCFG2.LST";
inline constexpr char kWfTos22ini[] = "TOS22.INI";
inline constexpr char kWfTsys2ini[] = "TSYS2.INI";
inline constexpr char kWfConfig2[] = "CONFIG2.LST";
inline constexpr char kWfClass2[] = "CLASS2.LST";
inline constexpr char kWfSortds1[] = "SORTDS1.LST";
inline constexpr char kWfSortds2[] = "SORTDS2.LST";
inline constexpr char kWfSortfs1[] = "SORTFS1.LST";
inline constexpr char kWfSortfs2[] = "SORTFS2.LST";

// What a comparison's passes write: what only the earlier side holds (1), only the later (2).
inline constexpr char kWfDiffds1[] = "DIFFDS1.LST";
inline constexpr char kWfDiffds2[] = "DIFFDS2.LST";
inline constexpr char kWfDifffs1[] = "DIFFFS1.LST";
inline constexpr char kWfDifffs2[] = "DIFFFS2.LST";
inline constexpr char kWfDiffcls1[] = "DIFFCLS1.LST";
inline constexpr char kWfDiffcls2[] = "DIFFCLS2.LST";
inline constexpr char kWfDiffpk1[] = "DIFFPK1.LST";
inline constexpr char kWfDiffpk2[] = "DIFFPK2.LST";
inline constexpr char kWfDpckdsk1[] = "DPCKDSK1.LST";
inline constexpr char kWfDpckdsk2[] = "DPCKDSK2.LST";
inline constexpr char kWfDdskhnd1[] = "DDSKHND1.LST";
inline constexpr char kWfDdskhnd2[] = "DDSKHND2.LST";
inline constexpr char kWfDiffcfg1[] = "DIFFCFG1.LST";
inline constexpr char kWfDiffcfg2[] = "DIFFCFG2.LST";

// The parts of a difference archive and the lists repacked into it.
inline constexpr char kWfDpacked2[] = "DPACKED2.LST";
inline constexpr char kWfDpckwin2[] = "DPCKWIN2.LST";
inline constexpr char kWfDsnpcfg2[] = "DSNPCFG2.LST";
inline constexpr char kWfTos2dif2[] = "TOS2DIF2.LST";
inline constexpr char kWfTsysdif2[] = "TSYSDIF2.LST";
inline constexpr char kWfDiffcfg3[] = "DIFFCFG3.LST";
inline constexpr char kWfDiffwin2[] = "DIFFWIN2.LST";
inline constexpr char kWfDiffdsk3[] = "DIFFDSK3.LST";

// The capture's scratch files.
inline constexpr char kWfCdirs1[] = "CDIRS1.LST";
inline constexpr char kWfCdirs2[] = "CDIRS2.LST";
inline constexpr char kWfDeskdir[] = "DESKDIR.LST";
inline constexpr char kWfLocrem[] = "LOCREM.LST";
inline constexpr char kWfTempdirs[] = "TEMPDIRS.LST";
inline constexpr char kWfTemploc[] = "TEMPLOC.LST";
inline constexpr char kWfTemprem[] = "TEMPREM.LST";
inline constexpr char kWfTmpdirs[] = "TMPDIRS.LST";
inline constexpr char kWfTmrg0[] = "TMRG0";
inline constexpr char kWfTmrg1[] = "TMRG1";
inline constexpr char kWfTmrg2[] = "TMRG2";
inline constexpr char kWfTmrg3[] = "TMRG3";
inline constexpr char kWfTmrg4[] = "TMRG4";
inline constexpr char kWfTsnapini[] = "TSNAP.INI";
inline constexpr char kWfTsnap1ini[] = "TSNAP1.INI";
inline constexpr char kWfTsnap2ini[] = "TSNAP2.INI";

// The archives below the start-up directory: SNAPS\SNAP0000.SNP, SNAPS\SNAP0001.SNP, ..., each
// with SNAPnnnn.drives beside it (snapshot/snaparchive.h, snapshot/snapdrives.h).
inline constexpr char kSnapsFolder[] = "SNAPS";
inline constexpr char kSnapArchivePrefix[] = "SNAP";
inline constexpr char kSnapArchiveSuffix[] = ".SNP";
inline constexpr char kSnapDrivesSuffix[] = ".drives";

// Deletes the work files `names`; one that is there and stays is noted as a work-file failure
// (scan/work/workwrites.h), since what follows would read it as its own.
void deleteSnapWorkFiles(const char* const* names, std::size_t count);
