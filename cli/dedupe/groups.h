// The groups of copies zorvak-dedupe works on: read from the JSON that `zorvak-find content
// --format json` prints, or collected from a search run in the process.
#pragma once

#include <functional>
#include <istream>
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
  bool outside = false;  // beneath none of the directories searched: never acted on
};

using Group = std::vector<GroupFile>;

// What the input says besides its groups.
struct InputSummary {
  std::string error;                  // what is wrong with the input; empty when it was read
  std::vector<std::string> searched;  // the directories the search searched (native)
  long long groups = 0;               // groups of two files or more handed on
  long long files = 0;                // the files in them
};

// Reads the JSON of a search by content from `input` as a stream, handing each group of two
// files or more to `sink` as soon as its last file is read, so that no more than one group
// is held. The object must say that it is a search by content and record the directories
// searched ("searched": [{"path": ...}]); those members may stand anywhere in it, so they
// are checked at the end: act on what the sink received only when the error is empty.
// Anything but that shape (a search by name or date, a missing or mistyped member, a
// path_base64 that is not base64, trailing text) is an error. Members it does not know are
// passed over, whatever they hold.
InputSummary readGroups(std::istream& input, const std::function<void(Group&&)>& sink);

// The same over a whole text, with the groups collected.
struct GroupsRead {
  std::vector<Group> groups;
  std::vector<std::string> searched;
  std::string error;  // empty when it was read
};
GroupsRead readGroups(std::string_view json);

// Standard base64 with padding; nullopt for anything else.
std::optional<std::string> decodeBase64(std::string_view text);

// Collects the groups as a search's grouping writes them, each file's identity looked up
// as it comes, as zorvak-find's JSON does.
class GroupCollector : public GroupingObserver {
 public:
  void pagebegun(ULONG page) override;
  void recordwritten(ULONG page, const PackRec& record, bool startsgroup) override;
  // The groups of two files or more, given away.
  std::vector<Group> take();

 private:
  std::vector<Group> groups_;
  bool pageopen_ = false;  // a group may continue only within its page
};

}  // namespace dedupe
