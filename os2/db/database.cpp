#include "os2/db/database.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "os2/db/postgres.h"
#include "os2/db/sqlite.h"

namespace os2::db {

bool isServerLocation(std::string_view location) {
  return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

Opened openDatabase(std::string_view location, bool create) {
  if (isServerLocation(location)) {
    Opened opened = openPostgres(std::string(location));
    // libpq may quote the URL it could not take; the password in it is shown as "***".
    const std::string shown = shownLocation(location);
    for (std::size_t at; (at = opened.error.find(location)) != std::string::npos;)
      opened.error.replace(at, location.size(), shown);
    return opened;
  }
  if (location.find("://") != std::string_view::npos)
    return {nullptr, Failure::location, "not a postgresql:// URL nor the path of a file"};
  if (location.empty()) return {nullptr, Failure::location, "the catalog location is empty"};
  return openSqlite(std::string(location), create);
}

std::string shownLocation(std::string_view location) {
  if (!isServerLocation(location)) return std::string(location);
  // scheme://[user[:password]@]host...: the password is what lies between the first colon
  // after the scheme and the last @ before the path.
  const std::size_t start = location.find("://") + 3;
  const std::size_t end = std::min(location.find('/', start), location.size());
  const std::size_t at = location.rfind('@', end);
  std::string shown(location);
  if (at != std::string_view::npos && at >= start) {
    const std::size_t colon = location.find(':', start);
    if (colon != std::string_view::npos && colon < at)
      shown = std::string(location.substr(0, colon + 1)) + "***" + std::string(location.substr(at));
  }
  // A password given as a query parameter goes the same way.
  for (std::size_t at = shown.find("password="); at != std::string::npos;
       at = shown.find("password=", at + 1)) {
    const std::size_t value = at + 9;
    const std::size_t stop = std::min(shown.find('&', value), shown.size());
    shown.replace(value, stop - value, "***");
  }
  return shown;
}

std::string defaultCatalogPath() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return std::string(data) + "/zorvak/catalog.db";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/')
    return std::string(home) + "/.local/share/zorvak/catalog.db";
  return {};
}

std::string hostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "localhost";
  return name;
}

}  // namespace os2::db
