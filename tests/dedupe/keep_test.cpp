// Choosing the kept file, the patterns of path=GLOB, and reading the groups strictly.
#include <gtest/gtest.h>

#include "cli/dedupe/groups.h"
#include "cli/dedupe/keep.h"
#include "os2/dos/duplicates.h"

namespace {

using namespace dedupe;

TEST(Glob, PatternsMatchWholePaths) {
  struct Case {
    const char* pattern;
    const char* path;
    bool matches;
  };
  // A pattern has to cover the path from end to end, and case counts. The doubled backslash is one
  // backslash in the pattern, which makes the star after it literal. The long row of a's has no b,
  // so a matcher that retried every way of dividing it among the stars would take very long to say
  // no.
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

// Device, inode and size are the same for every file built here, so a choice between them can rest
// only on path, last write or position.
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
  // The path lengths are 12, 4, 5 and 7, and the second and third files share the oldest time, so
  // a tie can be provoked on purpose.
  const Group group = {file("/b/long-name", 300), file("/a/x", 100), file("/c/yy", 100),
                       file("/keep/z", 500)};
  // kept is an index into the group above.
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
      ASSERT_TRUE(rule) << text;
      rules.push_back(*rule);
      shown += std::string(text) + " ";
    }
    EXPECT_EQ(chooseKept(group, rules), c.kept) << shown;
  }
}

TEST(Keep, NewestAndOldestPassOverFilesWhoseLastWriteIsUnknown) {
  Group group = {file("/a", 100), file("/b", 200), file("/c", 50)};
  // With its time of 50, /c would be the oldest. Without an identity it cannot win, so /a at 100
  // is chosen.
  group[2].identity.reset();
  EXPECT_EQ(chooseKept(group, {*parseKeepRule("oldest")}), 0u);
  EXPECT_EQ(chooseKept(group, {*parseKeepRule("newest")}), 1u);
}

TEST(Keep, UnknownRulesAreRefused) {
  // Names are matched exactly, including case and trailing spaces, and path= needs a pattern after
  // it.
  for (const char* text : {"", "latest", "path=", "Newest", "first "})
    EXPECT_FALSE(parseKeepRule(text)) << text;
}

TEST(Groups, ReadsTheGroupsOfASearchByContentWithExactPathBytes) {
  // JSON text cannot carry the byte 0xff, so the path shows a replacement character and
  // path_base64 holds the real bytes: "L3Qv/w==" decodes to 2F 74 2F FF. That form must win over
  // path.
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
  // The nanosecond count is split at 10^9. It is above 2^53, so passing it through a double would
  // lose its last digits.
  EXPECT_EQ(group[0].identity->writeSeconds, 1700000000);
  EXPECT_EQ(group[0].identity->writeNanoseconds, 123456789);
  EXPECT_EQ(group[1].native, std::string("/t/\xff"));
  // The seconds are rounded down, not towards zero, so that the nanoseconds stay between 0 and
  // 999999999: -5 becomes -1 s + 999999995 ns.
  EXPECT_EQ(group[1].identity->writeSeconds, -1);  // 5 ns before 1970
  EXPECT_EQ(group[1].identity->writeNanoseconds, 999999995);
}

TEST(Groups, AFileWithoutItsIdentityIsReadButCannotBeChecked) {
  // A size without device, inode and last write is not enough for an identity. The group is still
  // accepted.
  const GroupsRead read = readGroups(
      R"({"searched":[{"path":"/"}],"search":"content","pages":[{"groups":[{"files":[{"path":"/a","size":1},{"path":"/b","size":1}]}]}]})");
  ASSERT_EQ(read.error, "");
  EXPECT_FALSE(read.groups.at(0).at(0).identity);
}

TEST(Groups, AnythingButTheShapeOfASearchByContentIsBadInput) {
  // Among these are sizes that are missing, negative or a string, an inode with a fraction, base64
  // lacking one padding sign, a NUL inside a path, and text after the end of the JSON.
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
  };
  for (const char* input : inputs) EXPECT_NE(readGroups(input).error, "") << input;
}

TEST(Groups, Base64IsStrict) {
  EXPECT_EQ(decodeBase64(""), std::string());
  EXPECT_EQ(decodeBase64("YWJj"), std::string("abc"));
  EXPECT_EQ(decodeBase64("YWI="), std::string("ab"));
  EXPECT_EQ(decodeBase64("YQ=="), std::string("a"));
  // Refused are missing or excess padding, a letter after a padding sign, a character outside the
  // alphabet, and further data after the end.
  for (const char* bad : {"YQ", "Y===", "YQ=a", "YW=j", "YWJ!", "YQ==YQ=="})
    EXPECT_FALSE(decodeBase64(bad)) << bad;
}

}  // namespace
