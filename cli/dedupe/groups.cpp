/*
 * Builds the groups that deduplication works on, from either of two sources. readGroups takes a
 * finished search result as JSON and refuses all of it at the first fault, so no half-read list is
 * acted on. GroupCollector gathers the same groups while a search hands over its records. Both
 * give each file its native path, its platform path and, where known, the identity that later
 * shows whether the file has changed, and both drop groups of fewer than two files.
 */
#include "cli/dedupe/groups.h"

#include <nlohmann/json.hpp>

#include "os2/dos/drives.h"
#include "os2/dos/duplicates.h"

namespace dedupe {

namespace {

using nlohmann::json;

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// A member that must be an unsigned integer, when present.
bool readUnsigned(const json& file, const char* key, std::uint64_t& value, bool& present,
                  std::string& error) {
  const auto it = file.find(key);
  present = it != file.end();
  if (!present) return true;
  // Refuses -1, and also 1.0, which the parser holds as a floating-point number.
  if (!it->is_number_unsigned()) {
    error = std::string("\"") + key + "\" is not a whole number of zero or more";
    return false;
  }
  value = it->get<std::uint64_t>();
  return true;
}

// Returns false with a message only for malformed input. A file that is well formed but lacks a
// platform path or some identity facts is accepted, and is skipped later with a reason.
bool readFile(const json& file, GroupFile& out, std::string& error) {
  if (!file.is_object()) {
    error = "a file is not an object";
    return false;
  }
  const auto path = file.find("path");
  if (path == file.end() || !path->is_string()) {
    error = "a file has no \"path\" string";
    return false;
  }
  out.native = path->get<std::string>();
  // The exact bytes win over "path", in which invalid bytes may have been replaced, so that the
  // name leads to the real file.
  if (const auto exact = file.find("path_base64"); exact != file.end()) {
    const auto bytes = exact->is_string() ? decodeBase64(exact->get<std::string>()) : std::nullopt;
    if (!bytes) {
      error = "\"path_base64\" of " + out.native + " is not base64";
      return false;
    }
    out.native = *bytes;
  }
  // Checked after decoding, since base64 can bring in a NUL too. A C string ends there, so a path
  // cut short could name another file.
  if (out.native.find('\0') != std::string::npos) {
    error = "a path holds a NUL";
    return false;
  }
  std::uint64_t size = 0, device = 0, inode = 0, written = 0;
  bool hasSize = false, hasDevice = false, hasInode = false, hasWritten = false;
  if (!readUnsigned(file, "size", size, hasSize, error) ||
      !readUnsigned(file, "device", device, hasDevice, error) ||
      !readUnsigned(file, "inode", inode, hasInode, error))
    return false;
  if (const auto it = file.find("last_write_ns"); it != file.end()) {
    if (!it->is_number_integer()) {
      error = "\"last_write_ns\" is not a whole number";
      return false;
    }
    hasWritten = true;
    // Times before the epoch are negative; the cast to unsigned here and back below keeps the
    // value, so -1 comes out as -1.
    written = static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  if (!hasSize) {
    error = "a file has no \"size\"";
    return false;
  }
  // The identity is set whole or not at all, because a partial one could not prove that the file
  // is the same. The size must also fit the signed field.
  if (hasDevice && hasInode && hasWritten && size <= static_cast<std::uint64_t>(INT64_MAX)) {
    os2::FileIdentity identity;
    identity.device = device;
    identity.inode = inode;
    identity.size = static_cast<LONGLONG>(size);
    os2::setLastWriteNanoseconds(identity, static_cast<long long>(written));
    out.identity = identity;
  }
  // An empty platform path marks a file that cannot be reached by this system's names;
  // dedupeGroups reports it as "unreachable-path".
  out.platform = os2::platformOfNative(out.native).value_or(std::string());
  return true;
}

GroupsRead badInput(std::string error) { return {{}, std::move(error)}; }

}  // namespace

// Strict decoding: the length must be a multiple of four, and blanks or line breaks are refused.
// "TWE=" has the values 19, 22, 4 and one padding, which join to 0x4D6100; the padding drops the
// last byte and leaves "Ma". An empty text decodes to an empty string.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding is taken only as the third or fourth character of the last four; anywhere else '='
      // has no value and fails below.
      if (c == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // nothing after padding
      values[k] = base64Value(c);
      if (values[k] < 0) return std::nullopt;
    }
    const unsigned v =
        static_cast<unsigned>(values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3]);
    out += static_cast<char>(v >> 16 & 0xFF);
    if (padding < 2) out += static_cast<char>(v >> 8 & 0xFF);
    if (padding < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

GroupsRead readGroups(std::string_view text) {
  if (text.size() > kMaximumInputBytes) return badInput("the input is larger than 1 GiB");
  // The last argument turns exceptions off, so bad JSON comes back as a discarded value. The type
  // tests that follow keep each later get from throwing.
  json document = json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded()) return badInput("the input is not JSON");
  if (!document.is_object()) return badInput("the input is not a JSON object");
  const auto search = document.find("search");
  if (search == document.end() || !search->is_string())
    return badInput("the input has no \"search\"");
  if (search->get<std::string>() != "content")
    return badInput("the input is a search by " + search->get<std::string>() +
                    ", not by content: only copies by content can be deduplicated");
  const auto pages = document.find("pages");
  if (pages == document.end() || !pages->is_array())
    return badInput("the input has no \"pages\" array");
  GroupsRead read;
  for (const json& page : *pages) {
    // find is called only on an object; for anything else the next test stops at is_object, before
    // the iterator is compared.
    const auto groups = page.is_object() ? page.find("groups") : page.end();
    if (!page.is_object() || groups == page.end() || !groups->is_array())
      return badInput("a page has no \"groups\" array");
    for (const json& group : *groups) {
      const auto files = group.is_object() ? group.find("files") : group.end();
      if (!group.is_object() || files == group.end() || !files->is_array())
        return badInput("a group has no \"files\" array");
      Group members;
      for (const json& file : *files) {
        GroupFile member;
        std::string error;
        if (!readFile(file, member, error)) return badInput(error);
        members.push_back(std::move(member));
      }
      // A single file has no duplicate to act on, so its group is dropped without an error.
      if (members.size() >= 2) read.groups.push_back(std::move(members));
    }
  }
  return read;
}

void GroupCollector::pagebegun(ULONG) { pageopen_ = false; }

void GroupCollector::recordwritten(ULONG, const packrec& record, bool startsgroup) {
  // The first record of a page opens a group even when it is not marked as a start, so groups do
  // not run across pages and back() below has a group to return.
  if (startsgroup || !pageopen_) groups_.emplace_back();
  pageopen_ = true;
  GroupFile file;
  file.native = os2::nativeForDisplay(record.fpath);
  file.platform = record.fpath;
  os2::FileIdentity identity;
  // Recorded as the search reports the file, so a later change can be noticed. When the query
  // fails the identity stays empty and the file is not acted on.
  if (os2::DosQueryFileIdentity(record.fpath, identity) == NO_ERROR) file.identity = identity;
  groups_.back().push_back(std::move(file));
}

// Moves the groups out and leaves the collector empty, so the next record must start a group or
// follow pagebegun.
std::vector<Group> GroupCollector::take() {
  std::vector<Group> groups;
  for (Group& group : groups_)
    if (group.size() >= 2) groups.push_back(std::move(group));
  groups_.clear();
  return groups;
}

}  // namespace dedupe
