// Choosing the kept file, the patterns of path=GLOB, and reading the groups strictly.
#include <gtest/gtest.h>

#include <algorithm>
#include <istream>
#include <streambuf>

#include "cli/dedupe/groups.h"
#include "cli/dedupe/keep.h"
#include "os2/dos/dedupeactions.h"

namespace {

using namespace dedupe;

// A pattern has to cover the path from end to end, letter case counts, and a backslash makes the
// next character literal.
TEST(Glob, PatternsMatchWholePaths) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  // Most rows come in pairs that differ in one thing. The pattern /a/[bc].txt takes /a/c.txt, and
  // [!bc] turns that round. The row of many a's holds no b, so a matcher that tries every way of
  // sharing the a's among the stars would take very long to answer false.
  const Case cases[] = {
      {"/home/ann/*", "/home/ann/photos/a.jpg", true},  // * takes slashes too
      {"*/Originals/*", "/m/Originals/x", true},
      {"*/Originals/*", "/m/originals/x", false},
      {"*.jpg", "/a/b.jpeg", false},
      {"/a/?.txt", "/a/b.txt", true},
      {"/a/?.txt", "/a/bc.txt", false},
      {"/a/[bc].txt", "/a/c.txt", true},
      {"/a/[!bc].txt", "/a/c.txt", false},
      {"/a/[a-c]*", "/a/b-anything", true},
      {"/a/\\*", "/a/*", true},
      {"/a/\\*", "/a/x", false},
      {"/a/[x", "/a/[x", true},  // an unclosed bracket is itself
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"", "", true},
      {"*", "", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(globMatches(c.pattern, c.path), c.matches) << c.pattern << " " << c.path;
}

// Device, inode and size are the same for every file made here, so the rules under test can tell
// files apart only by path and by last write.
GroupFile file(const char* path, long long written) {
  GroupFile f;
  f.native = path;
  f.platform = path;
  os2::FileIdentity identity;
  identity.device = identity.inode = 1;
  identity.size = 1;
  os2::setLastWriteNanoseconds(identity, written);
  f.identity = identity;
  return f;
}

TEST(Keep, RulesAreTriedInOrderUntilOneFileIsLeft) {
  // The path lengths are 12, 4, 5 and 7, and the expected numbers below are positions in this
  // group. The tie at 100 between positions 1 and 2 is deliberate: it shows whether a later rule
  // gets to decide.
  const Group group = {file("/b/long-name", 300), file("/a/x", 100), file("/c/yy", 100),
                       file("/keep/z", 500)};
  struct Case {
    std::vector<const char*> rules;
    std::size_t kept;
  };
  const Case cases[] = {
      {{}, 0},
      {{"first"}, 0},
      {{"newest"}, 3},
      {{"oldest"}, 1},                  // two are oldest: the first of them
      {{"oldest", "longest-path"}, 2},  // the tie broken by the next rule
      {{"shortest-path"}, 1},
      {{"longest-path"}, 0},
      {{"path=/keep/*"}, 3},
      {{"path=/nowhere/*", "newest"}, 3},  // a pattern that matches none leaves them all
      {{"path=/[ac]/*", "longest-path"}, 2},
      {{"first", "newest"}, 0},  // first always decides
  };
  for (const Case& c : cases) {
    std::vector<KeepRule> rules;
    std::string shown;
    for (const char* text : c.rules) {
      const auto rule = parseKeepRule(text);
      // A refused rule ends the test here, before the empty result is dereferenced on the next
      // line.
      ASSERT_TRUE(rule) << text;
      rules.push_back(*rule);
      shown += std::string(text) + " ";
    }
    EXPECT_EQ(chooseKept(group, rules), c.kept) << shown;
  }
}

TEST(Keep, NewestAndOldestPassOverFilesWhoseLastWriteIsUnknown) {
  Group group = {file("/a", 100), file("/b", 200), file("/c", 50)};
  // At 50 this file would be the oldest. Without its identity it drops out of the comparison, so
  // the oldest is /a with 100, at position 0.
  group[2].identity.reset();
  EXPECT_EQ(chooseKept(group, {*parseKeepRule("oldest")}), 0u);
  EXPECT_EQ(chooseKept(group, {*parseKeepRule("newest")}), 1u);
}

TEST(Keep, UnknownRulesAreRefused) {
  // Names match exactly: a capital letter or a trailing space is enough to refuse a rule, and
  // path= needs a pattern after it.
  for (const char* text : {"", "latest", "path=", "Newest", "first "})
    EXPECT_FALSE(parseKeepRule(text)) << text;
}

TEST(Groups, ReadsTheGroupsOfASearchByContentWithExactPathBytes) {
  // The first last_write_ns is above 2^53, so reading it through a double would lose its final
  // digits. The second path cannot be written in JSON text, so path shows a replacement character
  // while path_base64 carries the real bytes.
  const std::string json = R"({"search":"content","pages":[{"page":1,"groups":[
    {"files":[{"path":"/t/a","size":3,"device":2049,"inode":17,"last_write_ns":1700000000123456789},
              {"path":"/t/\ufffd","path_base64":"L3Qv/w==","size":3,"device":2049,"inode":18,"last_write_ns":-5}]},
    {"files":[{"path":"/t/only","size":1}]}]}],"searched":[{"path":"/t"}],"pagecount":1})";
  const GroupsRead read = readGroups(json);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.groups.size(), 1u);  // a group of one file is no group
  const Group& group = read.groups[0];
  ASSERT_EQ(group.size(), 2u);
  EXPECT_EQ(group[0].native, "/t/a");
  ASSERT_TRUE(group[0].identity);
  EXPECT_EQ(group[0].identity->device, 2049u);
  EXPECT_EQ(group[0].identity->inode, 17u);
  EXPECT_EQ(group[0].identity->size, 3);
  EXPECT_EQ(group[0].identity->writeSeconds, 1700000000);
  EXPECT_EQ(group[0].identity->writeNanoseconds, 123456789);
  // L3Qv decodes to /t/ and /w== to the single byte 0xff; path_base64 wins over path when both are
  // given.
  EXPECT_EQ(group[1].native, std::string("/t/\xff"));
  // The seconds are rounded down so that the nanoseconds are never negative: -1 s plus 999999995
  // ns makes -5 ns.
  EXPECT_EQ(group[1].identity->writeSeconds, -1);  // 5 ns before 1970
  EXPECT_EQ(group[1].identity->writeNanoseconds, 999999995);
}

TEST(Groups, AFileWithoutItsIdentityIsReadButCannotBeChecked) {
  const GroupsRead read = readGroups(
      R"({"searched":[{"path":"/"}],"search":"content","pages":[{"groups":[{"files":[{"path":"/a","size":1},{"path":"/b","size":1}]}]}]})");
  ASSERT_EQ(read.error, "");
  // The size alone does not make an identity; here device, inode and last write are all absent.
  EXPECT_FALSE(read.groups.at(0).at(0).identity);
}

TEST(Groups, AnythingButTheShapeOfASearchByContentIsBadInput) {
  const char* inputs[] = {
      "",
      "not json",
      "[1,2]",
      R"({"pages":[]})",
      R"({"search":"name","pages":[]})",
      R"({"search":"content"})",
      R"({"search":"content","pages":{}})",
      R"({"search":"content","pages":[{"groups":[{"files":[{"size":1}]}]}]})",
      R"({"search":"content","pages":[{"groups":[{"files":[{"path":"/a"}]}]}]})",
      R"({"search":"content","pages":[{"groups":[{"files":[{"path":"/a","size":-1}]}]}]})",
      R"({"search":"content","pages":[{"groups":[{"files":[{"path":"/a","size":"1"}]}]}]})",
      R"({"search":"content","pages":[{"groups":[{"files":[{"path":"/a","size":1,"inode":1.5}]}]}]})",
      R"({"search":"content","pages":[{"groups":[{"files":[{"path":"/a","path_base64":"L3Qv/w=","size":1}]}]}]})",
      R"({"search":"content","pages":[{"groups":[{"files":[{"path":"/a\u0000b","size":1}]}]}]})",
      R"({"search":"content","pages":[{"groups":[{"files":"x"}]}]})",
      R"({"search":"content","pages":[{"groups":[{"files":[]}]}]} trailing)",
      // The directories searched: recorded, as objects with an absolute path each.
      R"({"search":"content","pages":[]})",
      R"({"search":"content","pages":[],"searched":"/"})",
      R"({"search":"content","pages":[],"searched":["/"]})",
      R"({"search":"content","pages":[],"searched":[{"dir":"/"}]})",
      R"({"search":"content","pages":[],"searched":[{"path":"relative"}]})",
      R"({"search":"content","pages":[],"searched":[{"path":"/","path_base64":"!"}]})",
      R"({"search":"content","pages":[],"searched":[{"path":"/\u0000"}]})",
  };
  for (const char* input : inputs) {
    const GroupsRead read = readGroups(input);
    // Refusal is all or nothing: an error comes with no groups, even when the fault lies after a
    // well-formed part, as with the trailing word.
    EXPECT_NE(read.error, "") << input;
    EXPECT_TRUE(read.groups.empty()) << input;
  }
}

TEST(Groups, MembersMayStandInAnyOrderAndUnknownOnesArePassedOver) {
  // Here search comes last, so the reader cannot settle whether it is present until the whole
  // object has been read. Objects that look like files or groups under extra and future must not
  // be taken for real ones; only the place under pages counts.
  const GroupsRead read = readGroups(R"({"pages":[{"groups":[{"files":[
      {"extra":{"deep":[[{"path":"/not/a/file"}]]},"path":"/t/a","size":1},
      {"path":"/t/b","size":1,"crc":7}],"more":[1,2]}],"page":1}],
    "future":[{"files":[{"path":"/x","size":1},{"path":"/y","size":1}]}],
    "searched":[{"path":"/t","drive":"C:"},{"path":"/u\ufffd","path_base64":"L3X/"}],
    "search":"content"})");
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.groups.size(), 1u);
  EXPECT_EQ(read.groups[0][0].native, "/t/a");
  EXPECT_EQ(read.groups[0][1].native, "/t/b");
  // L3X/ decodes to /u followed by the byte 0xff, so searched directories get their exact bytes in
  // the same way as files.
  EXPECT_EQ(read.searched, (std::vector<std::string>{"/t", "/u\xff"}));
}

// A stream buffer over a text that counts how much of it has been taken.
class CountingBuffer : public std::streambuf {
 public:
  explicit CountingBuffer(std::string text) : text_(std::move(text)) {}
  std::size_t taken() const { return at_; }

 protected:
  // Looks at the next character without taking it, so a peek leaves the count alone. No get area
  // is ever set, which sends every read through these overrides. The conversion by to_int_type
  // keeps a byte of 0xff from being mistaken for the end.
  int_type underflow() override {
    return at_ < text_.size() ? traits_type::to_int_type(text_[at_]) : traits_type::eof();
  }
  // Takes exactly one character, the only place where the count moves. The inherited version would
  // advance a get area, which this buffer does not have.
  int_type uflow() override {
    return at_ < text_.size() ? traits_type::to_int_type(text_[at_++]) : traits_type::eof();
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

TEST(Groups, EachGroupIsHandedOnAsSoonAsItIsReadNotAtTheEnd) {
  std::string json = R"({"search":"content","searched":[{"path":"/t"}],"pages":[{"groups":[)";
  constexpr int kGroups = 2000;
  for (int g = 0; g < kGroups; ++g) {
    json += g > 0 ? "," : "";
    json += R"({"files":[{"path":"/t/)" + std::to_string(g) + R"(a","size":1},{"path":"/t/)" +
            std::to_string(g) + R"(b","size":1}]})";
  }
  json += "]}]}";
  CountingBuffer buffer(json);
  std::istream input(&buffer);
  std::vector<std::size_t> takenAt;
  std::size_t largest = 0;
  const InputSummary summary = readGroups(input, [&](Group&& group) {
    // Noted inside the callback, this is how far the input had been read when the group was handed
    // over. A reader that gathered everything first would record the same figure, near the end of
    // the text, for each group.
    takenAt.push_back(buffer.taken());
    largest = std::max(largest, group.size());
  });
  ASSERT_EQ(summary.error, "");
  EXPECT_EQ(summary.groups, kGroups);
  EXPECT_EQ(summary.files, 2 * kGroups);
  // Stops the test if the callback did not run once per group, so front() below is never called on
  // an empty vector.
  ASSERT_EQ(takenAt.size(), static_cast<std::size_t>(kGroups));
  // The first group comes when little more than it has been read, the others as they end.
  EXPECT_LT(takenAt.front(), 200u);
  for (std::size_t g = 1; g < takenAt.size(); ++g) EXPECT_GT(takenAt[g], takenAt[g - 1]);
  EXPECT_EQ(largest, 2u);
}

TEST(Groups, Base64IsStrict) {
  // Empty input is a valid encoding of no bytes, distinct from the failure result expected in the
  // loop below.
  EXPECT_EQ(decodeBase64(""), std::string());
  EXPECT_EQ(decodeBase64("YWJj"), std::string("abc"));
  EXPECT_EQ(decodeBase64("YWI="), std::string("ab"));
  EXPECT_EQ(decodeBase64("YQ=="), std::string("a"));
  // Missing padding, too much padding, padding before the last characters, a character outside the
  // alphabet, and further data after the padding are each refused.
  for (const char* bad : {"YQ", "Y===", "YQ=a", "YW=j", "YWJ!", "YQ==YQ=="})
    EXPECT_FALSE(decodeBase64(bad)) << bad;
}

}  // namespace
