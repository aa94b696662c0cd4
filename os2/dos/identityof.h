// The identity of a stat, for the layer's own use (never above the layer).
#pragma once

#include <sys/stat.h>

#include "os2/dos/fileidentity.h"

namespace os2::layer {

FileIdentity identityOf(const struct stat& st);

}  // namespace os2::layer
