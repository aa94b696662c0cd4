// The desktop program's start-up arguments and the drive table they give.
#include "os2/dos/startup.h"

#include "os2/dos/drives.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

namespace os2 {
namespace {

constexpr char kFirstLetter = 'C';
constexpr char kLastLetter = 'Y';

// Written before main runs (or by a test before it starts the program), read after.
std::vector<std::string> keptArguments;

// Why a directory cannot be searched, or empty when it can: the scan must be able to list it
// and enter it.
std::string unusable(const std::string& directory) {
  struct stat st {};
  if (::stat(directory.c_str(), &st) != 0)
    return errno == ENOENT   ? "it does not exist"
           : errno == EACCES ? "permission denied"
                             : "it cannot be reached";
  if (!S_ISDIR(st.st_mode)) return "it is not a directory";
  if (::access(directory.c_str(), R_OK | X_OK) != 0) return "permission denied";
  return {};
}

std::string absolute(const std::string& directory) {
  std::error_code ignored;  // without a current directory the name stays as given, and fails
  const std::filesystem::path path = std::filesystem::absolute(directory, ignored);
  return path.empty() ? directory : path.string();
}

std::string cannotSearch(const std::string& directory, const std::string& reason) {
  return "directory \"" + directory + "\" cannot be searched: " + reason;
}

}  // namespace

const std::vector<std::string>& startupArguments() { return keptArguments; }

std::vector<std::string> takeStartupArguments(const std::vector<std::string>& arguments) {
  keptArguments = arguments;
  std::vector<std::string> directories;
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (optionsEnded || argument.empty() || argument.front() != '-') {
      directories.push_back(argument);
    }
  }
  if (directories.empty()) return {};

  std::vector<DriveEntry> drives;
  std::vector<std::string> errors;
  char letter = kFirstLetter;
  for (const std::string& directory : directories) {
    if (letter > kLastLetter) {
      errors.push_back(cannotSearch(directory, "the drives C: to Y: are all taken"));
      continue;
    }
    const std::string native = absolute(directory);
    if (const std::string reason = unusable(native); !reason.empty()) {
      errors.push_back(cannotSearch(directory, reason));
    } else {
      drives.push_back({letter, native});
    }
    ++letter;  // a directory left out keeps its letter, so that the others keep theirs
  }
  std::vector<std::string> tableErrors = replaceDriveTable(drives);
  noteDriveTableErrors(errors);
  tableErrors.insert(tableErrors.end(), errors.begin(), errors.end());
  return tableErrors;
}

}  // namespace os2
