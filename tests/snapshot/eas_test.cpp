// Extended attributes through the layer: sizes, names, FEA2LIST layout, and setting them
// with DosOpen.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "os2/crt/crt.h"
#include "os2/dos/dos.h"
#include "os2/dos/drives.h"
#include "os2/dos/eas.h"
#include "settings/settings.h"
#include "snapshot/snappack.h"
#include "tests/snapshot/snapfixture.h"

namespace {

// Sets attributes with the host's own calls and reads them through the OS/2-style functions, or
// the other way round. The lists are checked byte by byte: 4 bytes of total length, then for each
// entry 4 bytes with the distance to the next, a flag byte, the name's length, 2 bytes of value
// length, the name with a zero, and the value, padded to a multiple of 4.
class Eas : public snaptest::SnapWork {
 protected:
  void SetUp() override {
    SnapWork::SetUp();
    drive_ = adddrive('C');
    // A skip in SetUp() also keeps the test's body from running, so the tests can take working
    // attributes for granted.
    if (!snaptest::keepsuserattributes(drive_))
      GTEST_SKIP() << "the temporary file system keeps no user attributes";
  }
  std::filesystem::path drive_;
};

TEST_F(Eas, SizeNamesAndListAgree) {
  const auto file = makefile('C', "f", "x");
  FILESTATUS4 status{};
  ASSERT_EQ(DosQueryPathInfo("C:\\f", FIL_QUERYEASIZE, &status, sizeof status), NO_ERROR);
  // An empty list still has its own length field of 4 bytes.
  EXPECT_EQ(status.cbList, 4u) << "no attributes";

  snaptest::setattribute(file, "a", "1");
  snaptest::setattribute(file, "longer.name", std::string(300, 'v'));
  // Setting an attribute in the trusted namespace needs privileges, so EPERM is accepted. When it
  // does succeed, the expected size below shows that the layer leaves it out.
  ASSERT_EQ(::setxattr(file.c_str(), "trusted.hidden", "x", 1, 0) == 0 || errno == EPERM, true);
  ASSERT_EQ(DosQueryPathInfo("C:\\f", FIL_QUERYEASIZE, &status, sizeof status), NO_ERROR);
  // The first entry has 8 + 2 + 1 = 11 bytes and is padded to 12. In the second, the 12 are the 11
  // letters of "longer.name" and its zero. The total is 336.
  const ULONG expected = 4 + 12 /* 8 + "a\0" + "1", padded */ + 320 /* 8 + 12 + 300 = 320 */;
  EXPECT_EQ(status.cbList, expected);

  std::unique_ptr<BYTE[]> block;
  ULONG length = 0;
  ASSERT_EQ(GetEAs("C:\\f", block, length), 0);
  ASSERT_EQ(length, expected);
  ULONG cbList = 0;
  std::memcpy(&cbList, block.get(), 4);
  EXPECT_EQ(cbList, expected);
  // Entries in listing order; find both names and their values.
  std::vector<std::pair<std::string, std::string>> found;
  // The first entry follows the 4-byte total. Each distance counts from the start of its own
  // entry, and 0 marks the last. The value begins 9 bytes plus the name's length into the entry: 8
  // of header and the terminating zero.
  for (std::size_t at = 4;;) {
    ULONG next = 0;
    USHORT value = 0;
    std::memcpy(&next, block.get() + at, 4);
    std::memcpy(&value, block.get() + at + 6, 2);
    const std::string name(reinterpret_cast<const char*>(block.get() + at + 8), block[at + 5]);
    EXPECT_EQ(block[at + 8 + name.size()], 0) << "the name's terminating zero";
    found.emplace_back(
        name,
        std::string(reinterpret_cast<const char*>(block.get() + at + 9 + name.size()), value));
    if (next == 0) break;
    EXPECT_EQ(next % 4, 0u);
    at += next;
  }
  // The file system decides the order of listing, so the pairs are sorted before they are
  // compared.
  std::sort(found.begin(), found.end());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], (std::pair<std::string, std::string>{"a", "1"}));
  EXPECT_EQ(found[1].second, std::string(300, 'v'));
}

using snaptest::LargeAttributeDirectory;

TEST_F(Eas, ValuesTooLongForTheirFieldAndListsPast64KAreCut) {
  LargeAttributeDirectory large(root_);
  if (large.path().empty()) GTEST_SKIP() << "no file system here takes a 64 KiB attribute value";
  // The table is replaced so that D: lies on a file system that takes such large values. The work
  // directory is given again as W:, since the new table takes the place of the old one.
  ASSERT_TRUE(
      os2::replaceDriveTable({"W=" + work_.string(), "D=" + large.path().string()}).empty());
  const auto file = large.path() / "big";
  std::ofstream(file).put('x');
  snaptest::setattribute(file, "huge", std::string(65536, 'h'));  // one byte too long for cbValue
  snaptest::setattribute(file, "small", "s");
  std::unique_ptr<BYTE[]> block;
  ULONG length = 0;
  ASSERT_EQ(GetEAs("D:\\big", block, length), 0);
  // The entry for "small" has 8 + 6 + 1 = 15 bytes, padded to 16. An attribute that does not fit
  // is passed over and does not end the listing.
  EXPECT_EQ(length, 4u + 16u) << "only 'small' fits its field";

  // Four values of 30000 bytes: two fit within 65536 bytes, the rest are left out.
  const auto many = large.path() / "many";
  std::ofstream(many).put('x');
  for (const char* name : {"v1", "v2", "v3", "v4"})
    snaptest::setattribute(many, name, std::string(30000, 'm'));
  FILESTATUS4 status{};
  ASSERT_EQ(DosQueryPathInfo("D:\\many", FIL_QUERYEASIZE, &status, sizeof status), NO_ERROR);
  // An entry has 8 + 3 + 30000 = 30011 bytes, padded to 30012. Two of them and the length field
  // make 60028; a third would bring the list to 90040, past 65536.
  EXPECT_EQ(status.cbList, 4u + 2 * 30012u);
  ASSERT_EQ(GetEAs("D:\\many", block, length), 0);
  EXPECT_EQ(length, status.cbList);
  EXPECT_LE(length, kEasBufferSize);
}

// What a list cannot hold is counted, so that the capture can say so: a value of 65535 bytes
// fits its field but not the list beside its header, one of 65536 fits neither, and once the
// list is full every attribute after it is left out.
TEST_F(Eas, AttributesTheListCannotHoldAreCounted) {
  LargeAttributeDirectory large(root_);
  if (large.path().empty()) GTEST_SKIP() << "no file system here takes a 64 KiB attribute value";
  ASSERT_TRUE(
      os2::replaceDriveTable({"W=" + work_.string(), "D=" + large.path().string()}).empty());
  struct Case {
    const char* name;
    std::vector<std::size_t> values;  // attribute value lengths, set in this order
    // The number expected to be missing from the list. For value65535 the field could hold the
    // length, but 4 + 8 + 3 + 65535 is 65550, more than the 65536 of the list. In value65536 only
    // the long value is lost, and the one of 5 bytes still fits.
    ULONG leftout;
  };
  const Case cases[] = {
      {"none", {}, 0},
      {"small", {1, 300}, 0},
      {"value65535", {65535}, 1},
      {"value65536", {65536, 5}, 1},
      {"fullafter2", {30000, 30000, 30000, 30000}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto dir = large.path() / c.name;
    std::filesystem::create_directories(dir);
    for (std::size_t i = 0; i < c.values.size(); ++i)
      snaptest::setattribute(dir, "a" + std::to_string(i), std::string(c.values[i], 'v'));
    const std::string platform = std::string("D:\\") + c.name;
    EXPECT_EQ(os2::attributesLeftOut(platform.c_str()), c.leftout);

    // The packer adds them up and names the object.
    resetAttributesNotRecorded();
    crt::Stream out = crt::open("W:\\OUT.LST", "wb");
    ASSERT_TRUE(out);
    // The packer writes to this shared stream. It is taken back below before "out" closes at the
    // end of the round, so that the packer does not keep a closed stream.
    setpackoutput(out.get());
    EXPECT_EQ(packdirinfo(platform.c_str()), 0);
    setpackoutput(nullptr);
    // The count was reset for this case, so it holds this directory alone and has to agree with
    // what the layer reported.
    EXPECT_EQ(attributesNotRecorded().count, c.leftout);
    EXPECT_EQ(attributesNotRecorded().paths,
              c.leftout == 0 ? std::vector<std::string>{} : std::vector<std::string>{platform});
  }
  // An object that does not exist has nothing to leave out, so the answer is 0 and not an error.
  EXPECT_EQ(os2::attributesLeftOut("D:\\missing"), 0u);
}

TEST_F(Eas, DirectoriesAndMissingObjects) {
  const auto dir = makedir('C', "d");
  snaptest::setattribute(dir, "k", "v");
  FILESTATUS4 status{};
  ASSERT_EQ(DosQueryPathInfo("C:\\d", FIL_QUERYEASIZE, &status, sizeof status), NO_ERROR);
  // The list is 4 bytes and one entry of 8 + 2 + 1 = 11, padded to 12.
  EXPECT_EQ(status.cbList, 16u);
  EXPECT_EQ(status.attrFile & FILE_DIRECTORY, FILE_DIRECTORY);
  std::unique_ptr<BYTE[]> block;
  ULONG length = 0;
  EXPECT_EQ(GetEAs("C:\\none", block, length), 1);
  EXPECT_EQ(length, 0u);
  std::vector<BYTE> names(64);
  // On input this asks for as many entries as the buffer holds; on return it is the number
  // delivered. The 1 in the call is the first entry's position, counted from 1.
  ULONG count = 0xFFFFFFFF;
  ASSERT_EQ(DosEnumAttribute(ENUMEA_REFTYPE_PATH, const_cast<char*>("C:\\d"), 1, names.data(), 64,
                             &count, ENUMEA_LEVEL_NO_VALUE),
            NO_ERROR);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(names[5], 1);  // cbName
  EXPECT_EQ(names[6], 1);  // cbValue: the value's length, without the value
  EXPECT_EQ(names[8], 'k');
}

TEST_F(Eas, DosOpenAppliesTheListOfAnEaop2) {
  // One FEA2: "tag" = "on".
  std::vector<BYTE> list(4 + 16, 0);
  const ULONG cbList = static_cast<ULONG>(list.size());
  std::memcpy(list.data(), &cbList, 4);
  // Offsets 5 and 6 of the entry are the name's length and the low byte of the value's length.
  list[4 + 5] = 3;
  list[4 + 6] = 2;
  // The count is explicit because the zero inside the literal would end a string copy after "tag".
  std::memcpy(&list[4 + 8], "tag\0on", 6);
  EAOP2 eaop{nullptr, reinterpret_cast<FEA2LIST*>(list.data()), 0};
  HFILE file = 0;
  ULONG action = 0;
  ASSERT_EQ(DosOpen("C:\\made", &file, &action, 0, FILE_NORMAL,
                    OPEN_ACTION_CREATE_IF_NEW | OPEN_ACTION_FAIL_IF_EXISTS,
                    OPEN_ACCESS_READWRITE | OPEN_SHARE_DENYNONE, &eaop),
            NO_ERROR);
  DosClose(file);
  char value[8] = {};
  // Read with the host's own call, so that the check does not depend on the layer that wrote it.
  // The layer's name "tag" is kept in the "user." namespace.
  EXPECT_EQ(::getxattr(drivepath('C', "made").c_str(), "user.tag", value, sizeof value), 2);
  // The attribute holds two bytes without a terminator; the zeroed array supplies it.
  EXPECT_STREQ(value, "on");
}

}  // namespace
