// The translation between platform and native paths on any text: a platform path that is
// taken becomes a native path inside its drive with no "." or ".." left in it, and turning
// that back into a platform path and again into a native one gives the same native path; a
// plain native path turned into a platform path comes back as itself.
//
// The drives: C: and D: inside it (so that the longest match counts), and E: beside them.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os2/dos/drives.h"
#include "tests/fuzz/fuzzsupport.h"

namespace {

struct World {
  std::string c, d, e;
  World() {
    const std::string scratch = fuzzsupport::scratchdirectory("pathtranslation");
    c = scratch + "/c";
    d = c + "/d";
    e = scratch + "/e";
    for (const std::string& directory : {c, d, e})
      if (::mkdir(directory.c_str(), 0700) != 0) std::abort();
    if (!os2::replaceDriveTable({"C=" + c, "D=" + d, "E=" + e}).empty()) std::abort();
  }
};

// No empty, "." or ".." component, no NUL, absolute, no trailing slash but for "/".
bool isplain(std::string_view native) {
  if (native.empty() || native[0] != '/' || native.find('\0') != std::string_view::npos)
    return false;
  if (native == "/") return true;
  if (native.back() == '/') return false;
  for (std::size_t at = 1; at <= native.size();) {
    std::size_t end = native.find('/', at);
    if (end == std::string_view::npos) end = native.size();
    const std::string_view part = native.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") return false;
    at = end + 1;
  }
  return true;
}

bool beneath(std::string_view native, const std::string& directory) {
  return native == directory ||
         (native.substr(0, directory.size()) == directory && native.size() > directory.size() &&
          native[directory.size()] == '/');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (const std::optional<std::string> native = os2::nativeOfPlatform(text)) {
    if (!isplain(*native)) fuzzsupport::broken("a translated path is plain and absolute");
    const char letter = static_cast<char>(text[0] & ~0x20);
    const std::string* drive = letter == 'C'   ? &world.c
                               : letter == 'D' ? &world.d
                               : letter == 'E' ? &world.e
                                               : nullptr;
    if (letter != 'Z' && drive == nullptr) fuzzsupport::broken("only known drives translate");
    if (drive != nullptr && !beneath(*native, *drive))
      fuzzsupport::broken("a path stays inside its drive");
    const std::optional<std::string> platform = os2::platformOfNative(*native);
    if (!platform) fuzzsupport::broken("a translated path translates back");
    if (os2::nativeOfPlatform(*platform) != native)
      fuzzsupport::broken("back and forth again gives the same native path");
  }

  if (isplain(text)) {
    if (const std::optional<std::string> platform = os2::platformOfNative(text)) {
      if (os2::nativeOfPlatform(*platform) != std::optional<std::string>(text))
        fuzzsupport::broken("a plain native path comes back as itself");
    }
  }
  return 0;
}
