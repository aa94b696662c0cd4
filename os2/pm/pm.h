// The window system as the program sees it: include this one header.
#pragma once

#include "os2/pm/pmbutton.h"
#include "os2/pm/pmcnr.h"
#include "os2/pm/pmdlg.h"
#include "os2/pm/pmmle.h"
#include "os2/pm/pmmsgbox.h"
#include "os2/pm/pmqueue.h"
#include "os2/pm/pmtypes.h"
#include "os2/pm/pmwin.h"
#include "os2/pm/resources.h"
