// Extended attributes beyond what the Control Program's calls say: the user attributes that
// an object's FEA2LIST cannot hold, which DosQueryPathInfo and DosEnumAttribute leave out.
#pragma once

#include "os2/os2def.h"

namespace os2 {

// How many user attributes of a file or directory its FEA2LIST leaves out: a name longer than
// 255 bytes, a value longer than 65535 bytes, or one that would take the list past
// MAXEALISTSIZE bytes, with every one after it. 0 when there are none, or when the object
// cannot be seen (a link, a special file, a refused path) or its attributes cannot be listed.
ULONG attributesLeftOut(PCSZ platformPath);

}  // namespace os2
