// Until every file that includes it names pipeline/sort/linefiles.h, which holds it now.
#pragma once

#include "pipeline/sort/linefiles.h"
