#include "cli/common/arguments.h"

#include <cstdio>
#include <cstring>

#include "os2/dos/drives.h"

namespace cliargs {

int optionvalue(int argc, char** argv, int& i, std::string_view option, std::string& out) {
  const std::string_view arg = argv[i];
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

bool usedrives(const std::vector<std::string>& table, const char* program) {
  const std::vector<std::string> errors = os2::replaceDriveTable(table);
  reportdrives(errors, program);
  return errors.empty();
}

void reportdrives(const std::vector<std::string>& errors, const char* program) {
  for (const std::string& error : errors) std::fprintf(stderr, "%s: %s\n", program, error.c_str());
}

void logtostderr(PCSZ text) {
  const std::size_t len = std::strlen(text);
  std::fputs(text, stderr);
  if (len == 0 || text[len - 1] != '\n') std::fputc('\n', stderr);
}

}  // namespace cliargs
