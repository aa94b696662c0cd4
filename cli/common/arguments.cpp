/*
 * Turns command-line text into a drive table and sends messages to standard error. optionvalue
 * reads one option, drivetable gathers the L=DIR entries, and usedrives installs them and prints
 * whatever was rejected through reportDrives. drivetable has to run before the current directory
 * changes, because relative directories are resolved against it at that moment.
 */
#include "cli/common/arguments.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "os2/dos/drives.h"

namespace cliargs {

int optionvalue(int argc, char** argv, int& i, std::string_view option, std::string& out) {
  const std::string_view arg = argv[i];
  // The '=' right after the prefix keeps longer names apart: for "--drive", "--drives=x" has an
  // 's' there and does not match, while "--drive=" matches with an empty value.
  if (arg.size() > option.size() && arg.substr(0, option.size()) == option &&
      arg[option.size()] == '=') {
    out = std::string(arg.substr(option.size() + 1));
    return 1;
  }
  if (arg != option) return 0;
  if (i + 1 >= argc) return -1;
  out = argv[++i];
  return 1;
}

std::string absolutedirectory(const std::string& directory) {
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(directory, ec);
  return ec ? directory : path.string();
}

std::string drivetable(const std::vector<std::string>& drives,
                       const std::vector<std::string>& directories,
                       std::vector<std::string>& table) {
  bool taken[26] = {};
  for (const std::string& entry : drives) {
    if (entry.size() < 2 || entry[1] != '=') {
      table.push_back(entry);  // the table names what is wrong with it
      continue;
    }
    const char letter = entry[0];
    // Clearing bit 0x20 folds lower case to upper: 'd' (0x64) becomes 'D' (0x44) and marks index
    // 3.
    if ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z'))
      taken[(letter & ~0x20) - 'A'] = true;
    table.push_back(entry.substr(0, 2) + absolutedirectory(entry.substr(2)));
  }
  char next = 'C';
  // With D taken by a --drive entry, two directories get C and E. Marking a letter taken is what
  // moves next past it on the following round.
  for (const std::string& directory : directories) {
    while (next <= 'Y' && taken[next - 'A']) ++next;
    if (next > 'Y') return "too many directories: the drives C: to Y: are all taken";
    table.push_back(std::string(1, next) + "=" + absolutedirectory(directory));
    taken[next - 'A'] = true;
  }
  return {};
}

bool usedrives(const std::vector<std::string>& table, const char* program) {
  const std::vector<std::string> errors = os2::replaceDriveTable(table);
  reportDrives(errors, program);
  return errors.empty();
}

void reportDrives(const std::vector<std::string>& errors, const char* program) {
  for (const std::string& error : errors) std::fprintf(stderr, "%s: %s\n", program, error.c_str());
}

void logtostderr(PCSZ text) {
  const std::size_t len = std::strlen(text);
  std::fputs(text, stderr);
  if (len == 0 || text[len - 1] != '\n') std::fputc('\n', stderr);
}

}  // namespace cliargs
