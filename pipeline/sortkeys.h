// Until every file that includes it names pipeline/sort/sortkeys.h, which holds it now.
#pragma once

#include "pipeline/sort/sortkeys.h"
