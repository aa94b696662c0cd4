// The groups of copies zorvak-dedupe works on: read from the JSON that `zorvak-find content
// --format json` prints, or collected from a search run in the process.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os2/dos/identity.h"
#include "pipeline/group.h"

namespace dedupe {

struct GroupFile {
  std::string native;                         // the path's exact bytes
  std::string platform;                       // the platform path for it; empty when it has none
  std::optional<os2::FileIdentity> identity;  // as the search saw it, when it could look
};

using Group = std::vector<GroupFile>;

struct GroupsRead {
  std::vector<Group> groups;
  std::string error;  // what is wrong with the input; empty when it was read
};

// The groups of a search by content, in the order of the input. Anything but that shape (a
// search by name or date, a missing or mistyped member, a path_base64 that is not base64) is
// an error, and so is an input larger than `maximumBytes`.
GroupsRead readGroups(std::string_view json);
constexpr std::size_t kMaximumInputBytes = 1024u * 1024u * 1024u;

// Standard base64 with padding; nullopt for anything else.
std::optional<std::string> decodeBase64(std::string_view text);

// Collects the groups as a search's grouping writes them, each file's identity looked up
// as it comes, as zorvak-find's JSON does.
class GroupCollector : public GroupingObserver {
 public:
  void pagebegun(ULONG page) override;
  void recordwritten(ULONG page, const packrec& record, bool startsgroup) override;
  // The groups of two files or more, given away.
  std::vector<Group> take();

 private:
  std::vector<Group> groups_;
  bool pageopen_ = false;  // a group may continue only within its page
};

}  // namespace dedupe
