/*
 * Asks the system about the stream's descriptor; a null stream is no terminal.
 */
#include <unistd.h>

#include "os2/crt/crt.h"

namespace crt {

bool isatty(std::FILE* stream) { return stream != nullptr && ::isatty(::fileno(stream)) == 1; }

}  // namespace crt
