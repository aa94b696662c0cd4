// The desktop as the Workplace Shell shows it: the active desktop's directory, the registered
// object classes (the installed desktop applications), and the objects the layer can create.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "os2/dos/drives.h"
#include "os2/wps/wps.h"

namespace {

bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The applications directories in the order the desktop looks in them: the user's first.
std::vector<std::string> applicationDirectories() {
  std::vector<std::string> dirs;
  const char* home = std::getenv("HOME");
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && dataHome[0] == '/')
    dirs.push_back(std::string(dataHome) + "/applications");
  else if (home != nullptr && home[0] == '/')
    dirs.push_back(std::string(home) + "/.local/share/applications");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  const std::string list =
      (dataDirs != nullptr && dataDirs[0] != '\0') ? dataDirs : "/usr/local/share:/usr/share";
  for (std::size_t at = 0; at <= list.size();) {
    const std::size_t end = std::min(list.find(':', at), list.size());
    const std::string dir = list.substr(at, end - at);
    if (!dir.empty() && dir[0] == '/') dirs.push_back(dir + "/applications");
    at = end + 1;
  }
  return dirs;
}

// The desktop entries below one applications directory: id (the path below it with '/' turned
// into '-') and file. Links to entries count, as the desktop reads them.
void collectEntries(const std::string& dir, const std::string& prefix, int depth,
                    std::map<std::string, std::string>& entries) {
  if (depth > 16) return;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(stream);
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    if (isDirectory(path)) {
      collectEntries(path, prefix + name + "-", depth + 1, entries);
      continue;
    }
    constexpr std::string_view suffix = ".desktop";
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const std::string id = prefix + name;
    if (id.find_first_of("\n\r") != std::string::npos) continue;  // cannot stand on a line
    entries.emplace(id, path);  // the first directory that has an id wins
  }
}

std::string platformOrEmpty(const std::string& native) {
  return os2::platformOfNative(native).value_or(std::string());
}

struct DesktopObject {
  std::string className;
  std::string title;
};

std::mutex objectsMutex;
std::map<HOBJECT, DesktopObject> objects;
HOBJECT nextObject = 1;

// The desktop description of a desktop-list object: the desktop directory's path, then its
// entries in byte order, one a line. Written whole or not at all.
bool writeDesktopList() {
  const std::string desktop = os2::desktopDirectory();
  DIR* stream = ::opendir(desktop.c_str());
  if (stream == nullptr) return false;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name.find_first_of("\n\r") == std::string::npos)
      names.push_back(name);
  }
  ::closedir(stream);
  std::sort(names.begin(), names.end());
  std::string text = platformOrEmpty(desktop) + "\n";
  for (const std::string& name : names) text += name + "\n";
  const std::string temporary = "done.jnk.part";
  const int fd =
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const bool closed = ::close(fd) == 0;
  // Renamed into place so that a reader never sees part of it.
  if (!written || !closed || ::rename(temporary.c_str(), "done.jnk") != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace

BOOL WinQueryActiveDesktopPathname(PSZ pszPathName, ULONG ulSize) {
  if (pszPathName == nullptr || ulSize == 0) return FALSE;
  const std::string desktop = os2::desktopDirectory();
  if (!isDirectory(desktop)) return FALSE;
  const std::optional<std::string> platform = os2::platformOfNative(desktop);
  if (!platform || platform->size() + 1 > ulSize) return FALSE;
  std::memcpy(pszPathName, platform->c_str(), platform->size() + 1);
  return TRUE;
}

BOOL WinEnumObjectClasses(POBJCLASS pObjClass, PULONG pulSize) {
  if (pulSize == nullptr) return FALSE;
  std::map<std::string, std::string> entries;
  for (const std::string& dir : applicationDirectories()) collectEntries(dir, "", 0, entries);

  // The module name stays empty: a desktop entry has no module, and the chain stays small.
  std::size_t strings = 0;
  for (const auto& entry : entries) strings += entry.first.size() + 2;
  const std::size_t needed = entries.size() * sizeof(OBJCLASS) + strings;
  if (needed > 0xFFFFFFFFu) return FALSE;
  const ULONG room = *pulSize;
  *pulSize = static_cast<ULONG>(needed);
  if (pObjClass == nullptr) return TRUE;
  if (needed > room) return FALSE;

  auto* base = reinterpret_cast<char*>(pObjClass);
  char* text = base + entries.size() * sizeof(OBJCLASS);
  std::size_t i = 0;
  for (const auto& listed : entries) {
    const std::string& id = listed.first;
    OBJCLASS& entry = pObjClass[i];
    entry.pNext = i + 1 < entries.size() ? &pObjClass[i + 1] : nullptr;
    entry.pszClassName = text;
    std::memcpy(text, id.c_str(), id.size() + 1);
    text += id.size() + 1;
    entry.pszModName = text;
    *text++ = '\0';
    ++i;
  }
  return TRUE;
}

HOBJECT WinCreateObject(PCSZ pszClassName, PCSZ pszTitle, PCSZ /*pszSetupString*/, PCSZ pszLocation,
                        ULONG /*ulFlags: no object of ours outlives the process*/) {
  if (pszClassName == nullptr || std::strcmp(pszClassName, kDesktopListClass) != 0)
    return NULLHANDLE;
  if (pszLocation == nullptr || std::strcmp(pszLocation, "<WP_DESKTOP>") != 0) return NULLHANDLE;
  std::lock_guard lock(objectsMutex);
  const HOBJECT handle = nextObject++;
  objects[handle] = {pszClassName, pszTitle != nullptr ? pszTitle : ""};
  return handle;
}

BOOL WinOpenObject(HOBJECT hObject, ULONG /*ulView: every view does the same*/, BOOL /*fFlag*/) {
  {
    std::lock_guard lock(objectsMutex);
    if (objects.count(hObject) == 0) return FALSE;
  }
  return writeDesktopList() ? TRUE : FALSE;
}

BOOL WinDestroyObject(HOBJECT hObject) {
  std::lock_guard lock(objectsMutex);
  return objects.erase(hObject) != 0 ? TRUE : FALSE;
}
