/*
 * Gives the run a current directory to work in and undoes that at the end. The constructor notes
 * the start directory, finds or makes the work directory and enters it; the first failure fills
 * error_, which is what ok() tests. takeSettings() then loads the settings, so it belongs after a
 * successful construction and before the object goes.
 */
#include "cli/find/workdirectory.h"

#include <cstdio>
#include <random>
#include <system_error>

#include "log/log.h"
#include "settings/settings.h"

namespace fs = std::filesystem;

namespace findwork {

namespace {

// A new directory only this user can enter, under the temporary directory; it must not have
// existed before, so that nothing of another run or another user is ever used or removed.
fs::path makeprivatedirectory(std::string& error) {
  std::error_code ec;
  const fs::path base = fs::temp_directory_path(ec);
  if (ec) {
    error = "no temporary directory (" + ec.message() + ")";
    return {};
  }
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / ("zorvak-find-" + std::to_string(random()));
    // A name already in use gives false without an error, and the loop draws another number; a
    // real error ends it.
    if (fs::create_directory(candidate, ec)) {
      fs::permissions(candidate, fs::perms::owner_all, fs::perm_options::replace, ec);
      if (!ec) return candidate;
      fs::remove(candidate, ec);
      break;
    }
    if (ec) break;  // not merely taken
  }
  error =
      "cannot make a work directory in " + base.string() + (ec ? " (" + ec.message() + ")" : "");
  return {};
}

}  // namespace

WorkDirectory::WorkDirectory(const std::string& named) {
  std::error_code ec;
  start_ = fs::current_path(ec);
  if (named.empty()) {
    path_ = makeprivatedirectory(error_);
    if (!ok()) return;
    // Set only once the directory has been made here, so the destructor never deletes one the user
    // named.
    privateDirectory_ = true;
  } else {
    // Made absolute before the current directory changes, since a relative name would mean another
    // place afterwards.
    path_ = fs::absolute(named, ec);
    if (!ec) fs::create_directories(path_, ec);
    if (ec || !fs::is_directory(path_)) {
      error_ =
          "cannot use " + named + " as the work directory" + (ec ? " (" + ec.message() + ")" : "");
      return;
    }
  }
  fs::current_path(path_, ec);
  if (ec) error_ = "cannot enter the work directory " + path_.string() + " (" + ec.message() + ")";
}

WorkDirectory::~WorkDirectory() {
  std::error_code ec;
  // Leaves the directory before removing it, so the process does not stay in a deleted one.
  if (!start_.empty()) fs::current_path(start_, ec);
  if (privateDirectory_) fs::remove_all(path_, ec);
}

bool takeSettings(const WorkDirectory& work, const char* program) {
  getconfig();
  if (ptemp[0] != '\0') return true;
  setlogsink(nullptr);
  std::fprintf(stderr, "%s: %s cannot be used as the work directory\n", program,
               work.path().c_str());
  return false;
}

}  // namespace findwork
