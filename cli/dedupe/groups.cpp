/*
 * Builds groups of equal files from two sources: the JSON of an earlier search, and the records of
 * a search running in this process. For JSON, GroupReader follows the parser's events with a stack
 * of places, keeps just one file and one group in memory, and hands each finished group to a sink.
 * GroupCollector gathers records as they are written and gives them up in take. Both drop groups
 * of fewer than two files, as there is nothing to deduplicate in them. A file whose identity is
 * not known stays in its group without one, so that it can be reported later.
 */
#include "cli/dedupe/groups.h"

#include <cstdint>
#include <sstream>

#include <nlohmann/json.hpp>

#include "os2/dos/drives.h"
#include "os2/dos/dedupeactions.h"

namespace dedupe {

namespace {

using nlohmann::json;

// Returns the six-bit value of a base64 digit, or -1 for any other character. '=' also gives -1,
// so decodeBase64 has to deal with padding before it calls this.
int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The reader as the parser's events come: where in the document it is, the member whose
// value comes next, and the one file and one group being read. Unknown members are passed
// over by depth alone.
class GroupReader : public nlohmann::json_sax<json> {
 public:
  // Holds a reference to the sink, not a copy, so the function must outlive the reader.
  explicit GroupReader(const std::function<void(Group&&)>& sink) : sink_(sink) {}

  // The first error recorded wins, because a handler that returns false also makes the parse fail.
  // Missing members are looked for only once the document was read to its end.
  InputSummary finish(bool parsed) {
    if (summary_.error.empty() && !parsed) summary_.error = "the input is not JSON";
    if (summary_.error.empty()) summary_.error = missingMember();
    return summary_;
  }

  bool null() override { return scalar(Value::other); }
  bool boolean(bool) override { return scalar(Value::other); }
  // A signed value of zero or more is classed as unsigned, so that sizes and inodes are accepted
  // whichever event reports them.
  bool number_integer(number_integer_t value) override {
    integer_ = value;
    lastWasUnsigned_ = false;
    return scalar(value >= 0 ? Value::unsignedNumber : Value::negativeNumber);
  }
  bool number_unsigned(number_unsigned_t value) override {
    unsigned_ = value;
    lastWasUnsigned_ = true;
    return scalar(Value::unsignedNumber);
  }
  bool number_float(number_float_t, const string_t&) override { return scalar(Value::other); }
  bool string(string_t& value) override {
    string_ = std::move(value);
    return scalar(Value::string);
  }
  bool binary(binary_t&) override { return scalar(Value::other); }

  bool start_object(std::size_t) override {
    // Inside a skipped value each opening bracket only adds to the depth; nothing is interpreted
    // until the matching bracket brings it back to zero.
    if (skipping()) return opened();
    switch (expected()) {
      case Expect::document: return enter(Where::top);
      case Expect::searchedEntry: entry_ = {}; return enter(Where::searchedEntry);
      case Expect::page: hasGroups_ = false; return enter(Where::page);
      case Expect::group:
        // State of the previous group is dropped here, so a group without "files" is noticed even
        // when the one before it had them.
        hasFiles_ = false;
        group_.clear();
        return enter(Where::group);
      // Resetting all the has flags stops a file that lacks a member from inheriting it from the
      // file before.
      case Expect::file: file_ = {}; return enter(Where::file);
      case Expect::skipped: return opened();
      default: return wrongValue();
    }
  }
  bool start_array(std::size_t) override {
    if (skipping()) return opened();
    switch (expected()) {
      case Expect::searched: hasSearched_ = true; return enter(Where::searchedArray);
      case Expect::pages: hasPages_ = true; return enter(Where::pagesArray);
      case Expect::groups: hasGroups_ = true; return enter(Where::groupsArray);
      case Expect::files: hasFiles_ = true; return enter(Where::filesArray);
      case Expect::skipped: return opened();
      default: return wrongValue();
    }
  }
  // The depth is tested first: while it is above zero the bracket belongs to a skipped value and
  // where_ must not be popped.
  bool end_object() override { return skip_ > 0 ? closed() : leaveObject(); }
  bool end_array() override {
    if (skip_ > 0) return closed();
    where_.pop_back();
    return true;
  }
  bool key(string_t& name) override {
    // Keys within a skipped value are ignored, so a "files" nested in an unknown member is not
    // taken for a group's own.
    if (skip_ > 0) return true;
    member_ = memberOf(where_.back(), name);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    if (summary_.error.empty()) summary_.error = "the input is not JSON";
    return false;
  }

 private:
  // The places that can be on the where_ stack. While a file is read it holds top, pagesArray,
  // page, groupsArray, group, filesArray, file.
  enum class Where {
    top,
    searchedArray,
    searchedEntry,
    pagesArray,
    page,
    groupsArray,
    group,
    filesArray,
    file
  };
  enum class Member {
    none,
    skipped,
    search,
    searched,
    pages,
    groups,
    files,
    path,
    pathBase64,
    size,
    device,
    inode,
    lastWrite
  };
  // What may legally come next. The handlers compare it with the kind of value that arrived;
  // member stands for a plain value that scalar then checks by name.
  enum class Expect {
    document,
    skipped,
    member,
    searched,
    pages,
    groups,
    files,
    searchedEntry,
    page,
    group,
    file
  };
  enum class Value { string, unsignedNumber, negativeNumber, other };

  // One file as read so far. The flags are needed because zero is a valid size, device or inode
  // and so cannot mean absent.
  struct FileRead {
    bool hasPath = false, hasSize = false, hasDevice = false, hasInode = false, hasWrite = false;
    std::string path, exact;
    bool hasExact = false;
    std::uint64_t size = 0, device = 0, inode = 0;
    std::int64_t written = 0;
  };
  struct EntryRead {
    bool hasPath = false, hasExact = false;
    std::string path, exact;
  };

  // What a whole document read without a fault still lacks; empty when nothing.
  std::string missingMember() const {
    if (!hasSearch_) return "the input has no \"search\"";
    if (search_ != "content")
      return "the input is a search by " + search_ +
             ", not by content: only copies by content can be deduplicated";
    if (!hasPages_) return "the input has no \"pages\" array";
    if (!hasSearched_)
      return "the input does not record the directories searched (\"searched\"), so it cannot "
             "be told which files the search may act on; search again with this zorvak-find";
    return {};
  }

  // A name counts only in its own place: "path" is known in a file or a searched entry but is
  // skipped in a page or at the top.
  static Member memberOf(Where where, const std::string& name) {
    switch (where) {
      case Where::top:
        if (name == "search") return Member::search;
        if (name == "searched") return Member::searched;
        if (name == "pages") return Member::pages;
        return Member::skipped;
      case Where::page: return name == "groups" ? Member::groups : Member::skipped;
      case Where::group: return name == "files" ? Member::files : Member::skipped;
      case Where::searchedEntry:
        if (name == "path") return Member::path;
        if (name == "path_base64") return Member::pathBase64;
        return Member::skipped;
      case Where::file:
        if (name == "path") return Member::path;
        if (name == "path_base64") return Member::pathBase64;
        if (name == "size") return Member::size;
        if (name == "device") return Member::device;
        if (name == "inode") return Member::inode;
        if (name == "last_write_ns") return Member::lastWrite;
        return Member::skipped;
      default: return Member::none;
    }
  }

  // What the value that comes now must be.
  Expect expected() const {
    // An empty stack means either that nothing has been read or that the top object has closed;
    // done_ tells the two apart.
    if (where_.empty()) return done_ ? Expect::skipped : Expect::document;
    // In an array the place alone decides, as its elements have no key. In an object the decision
    // falls to the last key, below.
    switch (where_.back()) {
      case Where::searchedArray: return Expect::searchedEntry;
      case Where::pagesArray: return Expect::page;
      case Where::groupsArray: return Expect::group;
      case Where::filesArray: return Expect::file;
      default: break;
    }
    switch (member_) {
      case Member::skipped: return Expect::skipped;
      case Member::searched: return Expect::searched;
      case Member::pages: return Expect::pages;
      case Member::groups: return Expect::groups;
      case Member::files: return Expect::files;
      default: return Expect::member;
    }
  }

  bool skipping() const { return skip_ > 0; }
  // Called for the outermost bracket of an unknown value as well as for those nested in it. For
  // {"a": [1]} the depth goes 1, 2, 1, 0, and reading resumes after the last bracket.
  bool opened() {
    ++skip_;
    return true;
  }
  bool closed() {
    --skip_;
    return true;
  }
  // Forgets the key that led here, so it cannot be applied to a value inside the new object or
  // array.
  bool enter(Where where) {
    where_.push_back(where);
    member_ = Member::none;
    return true;
  }
  // Keeps an earlier error and returns false, which makes the parser stop. Handlers can therefore
  // return its result directly.
  bool fail(std::string error) {
    if (summary_.error.empty()) summary_.error = std::move(error);
    return false;
  }

  // A value where it does not belong: the error names what should have stood there.
  bool wrongValue() {
    if (where_.empty()) return fail("the input is not a JSON object");
    switch (where_.back()) {
      case Where::searchedArray: return fail("a searched directory is not an object");
      case Where::pagesArray: return fail("a page is not an object");
      case Where::groupsArray: return fail("a group is not an object");
      case Where::filesArray: return fail("a file is not an object");
      default: break;
    }
    switch (member_) {
      case Member::search: return fail("the input has no \"search\" string");
      case Member::searched: return fail("\"searched\" is not an array");
      case Member::pages: return fail("the input has no \"pages\" array");
      case Member::groups: return fail("a page has no \"groups\" array");
      case Member::files: return fail("a group has no \"files\" array");
      case Member::path: return fail("a \"path\" is not a string");
      case Member::pathBase64: return fail("a \"path_base64\" is not a string");
      case Member::size: return fail("\"size\" is not a whole number of zero or more");
      case Member::device: return fail("\"device\" is not a whole number of zero or more");
      case Member::inode: return fail("\"inode\" is not a whole number of zero or more");
      case Member::lastWrite: return fail("\"last_write_ns\" is not a whole number");
      default: return fail("the input is not a search by content");
    }
  }

  // Takes every value that is not an object or array. A skipped member may have any type, while a
  // known one must have the type its case asks for.
  bool scalar(Value value) {
    if (skipping()) return true;
    const Expect expect = expected();
    if (expect == Expect::skipped) return true;
    if (expect != Expect::member) return wrongValue();
    const bool isString = value == Value::string;
    const bool isUnsigned = value == Value::unsignedNumber;
    const bool isWhole = isUnsigned || value == Value::negativeNumber;
    switch (member_) {
      case Member::search:
        if (!isString) return wrongValue();
        hasSearch_ = true;
        search_ = string_;
        return true;
      case Member::path:
      case Member::pathBase64: {
        if (!isString) return wrongValue();
        // Files and searched entries share both path members, so the place picks the record and
        // the key picks the field.
        const bool exact = member_ == Member::pathBase64;
        if (where_.back() == Where::file) {
          (exact ? file_.exact : file_.path) = string_;
          (exact ? file_.hasExact : file_.hasPath) = true;
        } else {
          (exact ? entry_.exact : entry_.path) = string_;
          (exact ? entry_.hasExact : entry_.hasPath) = true;
        }
        return true;
      }
      case Member::size:
      case Member::device:
      case Member::inode: {
        // A negative number, a fraction or a string ends the reading with an error; it is not
        // treated as an absent member.
        if (!isUnsigned) return wrongValue();
        const std::uint64_t read = lastUnsigned();
        if (member_ == Member::size) file_.size = read, file_.hasSize = true;
        if (member_ == Member::device) file_.device = read, file_.hasDevice = true;
        if (member_ == Member::inode) file_.inode = read, file_.hasInode = true;
        return true;
      }
      case Member::lastWrite:
        if (!isWhole) return wrongValue();
        // Times are signed, so 9223372036854775807 is the largest accepted and one more is an
        // error. Negative values come through integer_ and need no such check.
        if (isUnsigned && lastUnsigned() > static_cast<std::uint64_t>(INT64_MAX))
          return fail("\"last_write_ns\" is out of range");
        file_.written = isUnsigned ? static_cast<std::int64_t>(lastUnsigned()) : integer_;
        file_.hasWrite = true;
        return true;
      default: return wrongValue();
    }
  }

  // The last whole number of zero or more, whichever way the parser reported it.
  std::uint64_t lastUnsigned() const {
    return lastWasUnsigned_ ? unsigned_ : static_cast<std::uint64_t>(integer_);
  }

  // The exact bytes of a path: path_base64 decoded when present, else path.
  bool exactPath(const std::string& path, bool hasExact, const std::string& exact,
                 std::string& out) {
    // The plain path is still needed when exact bytes follow, since the error text names the file
    // by it.
    out = path;
    if (hasExact) {
      const auto bytes = decodeBase64(exact);
      if (!bytes) return fail("\"path_base64\" of " + path + " is not base64");
      out = *bytes;
    }
    // JSON can carry a NUL as an escape and base64 as a byte. Code that takes the path as a C
    // string would end at it and reach a different file.
    if (out.find('\0') != std::string::npos) return fail("a path holds a NUL");
    return true;
  }

  bool leaveObject() {
    // The place is popped before the checks, so from here on the back of where_ is the enclosing
    // array, or the stack is empty after the top object.
    const Where where = where_.back();
    where_.pop_back();
    member_ = Member::none;
    switch (where) {
      case Where::top: done_ = true; return true;
      case Where::searchedEntry: {
        if (!entry_.hasPath) return fail("a searched directory has no \"path\" string");
        std::string directory;
        if (!exactPath(entry_.path, entry_.hasExact, entry_.exact, directory)) return false;
        // The empty test comes first because the second one reads the first character.
        if (directory.empty() || directory[0] != '/')
          return fail("the searched directory " + directory + " is not an absolute path");
        summary_.searched.push_back(std::move(directory));
        return true;
      }
      case Where::page:
        if (!hasGroups_) return fail("a page has no \"groups\" array");
        return true;
      case Where::group:
        if (!hasFiles_) return fail("a group has no \"files\" array");
        // A smaller group is dropped without an error and is not included in the summary's counts.
        if (group_.size() >= 2) {
          ++summary_.groups;
          summary_.files += static_cast<long long>(group_.size());
          sink_(std::move(group_));
        }
        // The sink may have moved the files out, and a moved-from vector has no guaranteed
        // content; clearing makes it empty for certain.
        group_.clear();
        return true;
      case Where::file: return takeFile();
      default: return true;
    }
  }

  bool takeFile() {
    if (!file_.hasPath) return fail("a file has no \"path\" string");
    GroupFile member;
    if (!exactPath(file_.path, file_.hasExact, file_.exact, member.native)) return false;
    // Size is required of every file, while device, inode and time may be missing and then only
    // cost the file its identity.
    if (!file_.hasSize) return fail("a file has no \"size\"");
    // All four facts are needed together. A size above the signed 64-bit range, such as
    // 9223372036854775808, also leaves the identity unset, and dedupeGroup later skips the file as
    // "not-found-by-search".
    if (file_.hasDevice && file_.hasInode && file_.hasWrite &&
        file_.size <= static_cast<std::uint64_t>(INT64_MAX)) {
      os2::FileIdentity identity;
      identity.device = file_.device;
      identity.inode = file_.inode;
      identity.size = static_cast<LONGLONG>(file_.size);
      os2::setLastWriteNanoseconds(identity, static_cast<long long>(file_.written));
      member.identity = identity;
    }
    group_.push_back(std::move(member));
    return true;
  }

  const std::function<void(Group&&)>& sink_;
  InputSummary summary_;
  std::vector<Where> where_;
  Member member_ = Member::none;
  int skip_ = 0;  // depth inside a value passed over
  bool done_ = false;
  bool hasSearch_ = false, hasSearched_ = false, hasPages_ = false;
  bool hasGroups_ = false, hasFiles_ = false;
  std::string search_;
  std::string string_;
  std::int64_t integer_ = 0;
  std::uint64_t unsigned_ = 0;
  bool lastWasUnsigned_ = false;
  FileRead file_;
  EntryRead entry_;
  Group group_;
};

}  // namespace

// Decodes strictly: line breaks, blanks and a length that is not a multiple of four all give
// nullopt. Empty text gives an empty string.
std::optional<std::string> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int values[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding is allowed only in the third and fourth place of the last four characters, so
      // "TWE=" passes but "T===" and "TW=E" do not.
      if (c == '=' && last && k >= 2) {
        values[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;  // nothing after padding
      values[k] = base64Value(c);
      if (values[k] < 0) return std::nullopt;
    }
    // Four six-bit values make 24 bits. "TWE=" gives 19, 22, 4 and 0, which join to 0x4D6100, the
    // bytes 'M', 'a' and one filler.
    const unsigned v =
        static_cast<unsigned>(values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3]);
    out += static_cast<char>(v >> 16 & 0xFF);
    // Each padding character drops one filler byte: with one, as in "TWE=", two bytes are kept,
    // with two only the first.
    if (padding < 2) out += static_cast<char>(v >> 8 & 0xFF);
    if (padding < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

// Groups reach the sink while the input is still being read, so an error can turn up after some
// were delivered. A caller must look at the summary's error before it acts on them.
InputSummary readGroups(std::istream& input, const std::function<void(Group&&)>& sink) {
  GroupReader reader(sink);
  const bool parsed = json::sax_parse(input, &reader);
  return reader.finish(parsed);
}

GroupsRead readGroups(std::string_view text) {
  GroupsRead read;
  std::istringstream input{std::string(text)};
  // The groups are moved into the result as they come, which avoids copying the paths.
  const InputSummary summary =
      readGroups(input, [&](Group&& group) { read.groups.push_back(std::move(group)); });
  read.error = summary.error;
  read.searched = summary.searched;
  // Drops groups delivered before the error was found, so a faulty document never yields part of
  // its groups.
  if (!read.error.empty()) read.groups.clear();
  return read;
}

// Closes the current group at a page boundary, so the next record opens a new one even when it is
// not marked as a group's start.
void GroupCollector::pagebegun(ULONG) { pageopen_ = false; }

void GroupCollector::recordwritten(ULONG, const PackRec& record, bool startsgroup) {
  // Guarantees that groups_ has a last element for the push below. A group that runs over two
  // pages becomes two groups here, each with its own kept file.
  if (startsgroup || !pageopen_) groups_.emplace_back();
  pageopen_ = true;
  GroupFile file;
  file.native = os2::nativeForDisplay(record.fpath);
  file.platform = record.fpath;  // a drive of the search: beneath a directory searched
  os2::FileIdentity identity;
  // The facts are those at the moment the record is written. If the query fails the identity stays
  // unset and the file is skipped later.
  if (os2::DosQueryFileIdentity(record.fpath, identity) == NO_ERROR) file.identity = identity;
  groups_.back().push_back(std::move(file));
}

// Hands over the groups and empties the collector. pageopen_ is left as it was, so the next record
// needs a pagebegun or a group start before it.
std::vector<Group> GroupCollector::take() {
  std::vector<Group> groups;
  for (Group& group : groups_)
    if (group.size() >= 2) groups.push_back(std::move(group));
  groups_.clear();
  return groups;
}

}  // namespace dedupe
