// Until every file that includes it names pipeline/sort/sort.h, which holds it now.
#pragma once

#include "pipeline/sort/sort.h"
