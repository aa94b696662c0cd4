// The reader of the file beside each snapshot archive on any bytes: what it takes it writes
// back byte for byte (the form has one spelling), its letters are C to Y and each once, its
// directories absolute; and an archive passes the check beside such a file only when the file
// is taken and names the archive's length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "snapshot/snapdrives.h"
#include "tests/fuzz/snapworld.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const snapfuzz::World world("snapdrives");
  static const std::uint8_t archive[] = "a small archive of 36 bytes and some";
  static const bool written = (world.write("IN.SNP", archive, sizeof archive), true);
  (void)written;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  SnapDrives parsed;
  const bool taken = parseSnapDrives(text, parsed);
  if (taken) {
    if (formatSnapDrives(parsed) != text) fuzzsupport::broken("what is taken is written back");
    bool seen[26] = {};
    for (const SnapDrive& drive : parsed.drives) {
      if (drive.letter < 'C' || drive.letter > 'Y') fuzzsupport::broken("letters are C to Y");
      if (seen[drive.letter - 'A']) fuzzsupport::broken("a letter is taken once");
      seen[drive.letter - 'A'] = true;
      if (drive.directory.empty() || drive.directory[0] != '/')
        fuzzsupport::broken("a drive's directory is absolute");
    }
  }

  world.write("IN.drives", data, size);
  SnapDrives found;
  const SnapSeal seal = checkSnapDrives("W:\\IN.SNP", found);
  if (seal == SnapSeal::sound && (!taken || found.length != sizeof archive))
    fuzzsupport::broken("only a file that is taken and fits the archive passes");
  if (seal == SnapSeal::malformed && taken)
    fuzzsupport::broken("a file that is taken is not malformed");
  return 0;
}
