// The snapshot packed lists: plain and desktop records of directories and files, with and
// without extended attributes and checksums.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "scan/filefacts.h"
#include "settings/settings.h"
#include "snapshot/snappack.h"
#include "tests/snapshot/snapfixture.h"

namespace {

using snaptest::lines;

// Each test writes the path lists ALLDIRS.LST and ALLFILES.LST, runs a packer from the snapshot
// code and reads its output back from the work files. The plain lists are bare arrays of records,
// while the desktop list puts each file's contents and attribute block behind its record, so it
// needs the walking reader deskentries. Expected checksums come from sums, which runs the checksum
// code of the program itself over the bytes a record should describe. The packers take their
// options from the global cfg, so a test sets cfg.crcsnap before the call.
class SnapPack : public snaptest::SnapWork {
 protected:
  void SetUp() override {
    SnapWork::SetUp();
    drive_ = adddrive('C');
  }
  // The entries of a desktop list: record, contents, attribute block.
  struct Entry {
    PackRec record;
    std::string contents, eas;
  };
  // Walks the list by the lengths in each record: fsize bytes of contents, then easize bytes of
  // attributes, then the next record. One wrong length shifts everything after it, so the final
  // check that the walk ends exactly at the end of the file covers all the lengths together.
  std::vector<Entry> deskentries(const std::string& name) const {
    const std::string bytes = read(name);
    std::vector<Entry> entries;
    std::size_t at = 0;
    while (at + sizeof(PackRec) <= bytes.size()) {
      Entry e{};
      std::memcpy(&e.record, bytes.data() + at, sizeof e.record);
      at += sizeof e.record;
      // This check does not stop the walk. If fsize alone runs past the end, the second substr
      // throws; if only easize does, substr cuts the block short and the last check fails.
      EXPECT_LE(at + e.record.fsize + e.record.easize, bytes.size());
      e.contents = bytes.substr(at, e.record.fsize);
      at += e.record.fsize;
      e.eas = bytes.substr(at, e.record.easize);
      at += e.record.easize;
      entries.push_back(e);
    }
    EXPECT_EQ(at, bytes.size());
    return entries;
  }
  static std::pair<ULONG, ULONG> sums(const std::string& bytes) {
    // The results come back in these two globals, so both are cleared first to keep an earlier sum
    // out of this one.
    gcrc = gchk = 0;
    chksumachunk(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<LONG>(bytes.size()));
    return {gcrc, gchk};
  }
  std::filesystem::path drive_;
};

TEST_F(SnapPack, PlainListHoldsDirectoriesThenFilesWithChecksumsOnlyWhenAsked) {
  makedir('C', "D");
  makefile('C', "D/f.txt", "hello");
  write("ALLDIRS.LST", lines({"C:\\D"}));
  write("ALLFILES.LST", lines({"C:\\D\\f.txt", "C:\\D\\gone.txt"}));
  for (const LONG crcsnap : {0, 1}) {
    SCOPED_TRACE(crcsnap);
    cfg.crcsnap = crcsnap;
    ASSERT_EQ(packsnap(), 0);
    const std::vector<PackRec> r = readrecords("PACKED.LST");
    ASSERT_EQ(r.size(), 3u);
    EXPECT_STREQ(r[0].fpath, "C:\\D");
    // Plain records have 32768 added to the kind: 32769 is a directory and 32770 a file, where the
    // desktop list has 1 and 2.
    EXPECT_EQ(r[0].dirflag, 32769u);
    EXPECT_EQ(r[0].easize, 0u);
    EXPECT_EQ(r[0].eacrc, 0u);
    EXPECT_EQ(r[0].fattr, 0u);
    EXPECT_EQ(r[1].dirflag, 32770u);
    EXPECT_EQ(r[1].fsize, 5u);
    EXPECT_EQ(r[1].fmark, 165u);
    EXPECT_EQ(r[1].fattr & FILE_ARCHIVED, FILE_ARCHIVED);
    EXPECT_EQ(r[1].crc, crcsnap == 1 ? sums("hello").first : 0u);
    EXPECT_EQ(r[1].chksum, crcsnap == 1 ? sums("hello").second : 0u);
    EXPECT_STREQ(r[2].fpath, "C:\\D\\gone.txt");
    EXPECT_EQ(r[2].fsize, 0u) << "a file that cannot be read is packed with zeros";
  }
  EXPECT_EQ(loglines().front(), "Begin Packing File List\n");
  EXPECT_EQ(loglines().back(), "End Packing File List\n");
}

// With crcsnap at 0 the sums must still be filled in, unlike in the plain list. The vanished file
// keeps its place as a record of size 0, which makes four entries from one directory and three
// files.
TEST_F(SnapPack, DesktopListCarriesContentsAndChecksumsAlways) {
  makedir('C', "Desk");
  makefile('C', "Desk/empty", "");
  makefile('C', "Desk/note", "some text");
  write("ALLDIRS.LST", lines({"C:\\Desk"}));
  write("ALLFILES.LST", lines({"C:\\Desk\\empty", "C:\\Desk\\note", "C:\\Desk\\vanished"}));
  cfg.crcsnap = 0;
  ASSERT_EQ(packsnapdesk(), 0);
  const auto entries = deskentries("PACKDESK.LST");
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].record.dirflag, 1u);
  EXPECT_EQ(entries[0].eas, "") << "a directory without attributes is followed by nothing";
  EXPECT_EQ(entries[1].record.fsize, 0u);
  EXPECT_EQ(entries[1].record.dirflag, 2u);
  EXPECT_EQ(entries[2].contents, "some text");
  EXPECT_EQ(entries[2].record.crc, sums("some text").first);
  EXPECT_EQ(entries[2].record.chksum, sums("some text").second);
  EXPECT_EQ(entries[3].record.fsize, 0u);
}

TEST_F(SnapPack, AttributesAreStoredAsAnFea2ListBlock) {
  if (!snaptest::keepsuserattributes(drive_))
    GTEST_SKIP() << "the temporary file system keeps no user attributes";
  const auto dir = makedir('C', "Desk");
  const auto file = makefile('C', "Desk/f", "abc");
  snaptest::setattribute(dir, "icon", "XY");
  snaptest::setattribute(file, "comment", "hi");
  write("ALLDIRS.LST", lines({"C:\\Desk"}));
  write("ALLFILES.LST", lines({"C:\\Desk\\f"}));
  // The block: cbList, then oNextEntryOffset 0, fEA 0, cbName 4, cbValue 2, "icon\0", "XY",
  // padded to 4.
  const std::string dirblock = std::string("\x14\0\0\0\0\0\0\0\0\x04\x02\0icon\0XY\0", 20);
  ASSERT_EQ(packsnapdesk(), 0);
  const auto entries = deskentries("PACKDESK.LST");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].eas, dirblock);
  EXPECT_EQ(entries[0].record.eacrc, sums(dirblock).first);
  EXPECT_EQ(entries[0].record.eachksum, sums(dirblock).second);
  EXPECT_EQ(entries[1].contents, "abc");
  // The same layout as above with longer names: 4 for cbList, 8 for the fixed fields, 8 for
  // "comment" and its zero, 2 for "hi" make 22, padded to 24.
  EXPECT_EQ(entries[1].eas.size(), 24u);
  EXPECT_NE(entries[1].eas.find("comment"), std::string::npos);

  cfg.crcsnap = 1;
  ASSERT_EQ(packsnap(), 0);
  const std::vector<PackRec> plain = readrecords("PACKED.LST");
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_EQ(plain[0].easize, 20u);
  EXPECT_EQ(plain[0].eacrc, sums(dirblock).first);
  EXPECT_EQ(plain[1].easize, 0u) << "plain file records fetch no attributes";
  // easize is 20 in the directory's record although no block follows it here, so a reader of the
  // plain list must not skip ahead by easize.
  EXPECT_EQ(read("PACKED.LST").size(), 2 * sizeof(PackRec)) << "the plain list stores no block";
}

// The hook is a plain function pointer and cannot capture anything, so the test passes it the file
// and the new contents through these two globals.
std::filesystem::path changing;  // the file the copy hook changes
std::string changedto;

// An empty changedto means removal. Calling this again leaves the file in the same state, so it
// does not matter how many entries the hook is called for.
void changefile(PCSZ) {
  if (changedto.empty())
    std::filesystem::remove(changing);
  else
    std::ofstream(changing, std::ios::binary) << changedto;
}

// Whatever happens to the file during the pack, fsize and the checksum must describe the bytes
// really stored, or the following record could not be found.
TEST_F(SnapPack, DesktopRecordSaysWhatFollowsItWhenTheFileChangesMeanwhile) {
  struct Case {
    const char* what;
    std::string before, after;
  };
  const Case cases[] = {
      {"shrank", "0123456789", "abc"},
      {"grew", "abc", "0123456789"},
      {"same size, other bytes", "abc", "xyz"},
      {"vanished", "abc", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    changing = makefile('C', "Desk/f", c.before);
    makefile('C', "Desk/next", "tail");
    changedto = c.after;
    // No directories are listed, so entry 0 is the changing file and entry 1 its neighbour.
    write("ALLDIRS.LST", "");
    write("ALLFILES.LST", lines({"C:\\Desk\\f", "C:\\Desk\\next"}));
    setdeskcopyhook(changefile);
    ASSERT_EQ(packsnapdesk(), 0);
    setdeskcopyhook(nullptr);
    const auto entries = deskentries("PACKDESK.LST");
    ASSERT_EQ(entries.size(), 2u);
    // At most the earlier size is stored: "abc" grown to "0123456789" gives "012", and ten bytes
    // shrunk to "abc" give all three.
    const std::string expected =
        c.after.empty() ? "" : c.after.substr(0, std::min(c.after.size(), c.before.size()));
    EXPECT_EQ(entries[0].contents, expected);
    EXPECT_EQ(entries[0].record.fsize, expected.size());
    EXPECT_EQ(entries[0].record.crc, sums(expected).first);
    EXPECT_EQ(entries[1].contents, "tail") << "the next entry is read where it stands";
  }
}

// Both files exist, and an unreadable file would still get a record, so the single record left
// shows that they were skipped by name.
TEST_F(SnapPack, RootSystemDataFilesAreSkippedInEveryList) {
  makefile('C', "EA DATA. SF", "x");
  makefile('C', "WP ROOT. SF", "x");
  makefile('C', "keep", "y");
  write("ALLFILES.LST", lines({"C:\\EA DATA. SF", "C:\\keep", "C:\\WP ROOT. SF"}));
  std::FILE* notices = std::tmpfile();
  setsnapnoticestream(notices);
  struct Stage {
    LONG (*pack)();
    const char* output;
    bool desktop;
  };
  for (const Stage& stage :
       {Stage{packsnap, "PACKED.LST", false}, Stage{packsnapwin, "PACKWIN.LST", false},
        Stage{packsnapconfig, "CONFIG.LST", false}, Stage{packsnapdesk, "PACKDESK.LST", true}}) {
    SCOPED_TRACE(stage.output);
    ASSERT_EQ(stage.pack(), 0);
    std::vector<PackRec> records;
    if (stage.desktop) {
      for (const Entry& e : deskentries(stage.output)) records.push_back(e.record);
    } else {
      records = readrecords(stage.output);
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_STREQ(records[0].fpath, "C:\\keep");
  }
  setsnapnoticestream(nullptr);
  // A stream open for both needs repositioning between writing and reading; this also goes back to
  // the first notice, the one compared.
  std::rewind(notices);
  char line[80] = {};
  ASSERT_NE(std::fgets(line, sizeof line, notices), nullptr);
  EXPECT_STREQ(line, "Skipping EA DATA. SF or WP ROOT. SF; NOT AN ERROR\n");
  std::fclose(notices);
}

// A directory standing under the output's name makes creating the file fail.
TEST_F(SnapPack, OutputThatCannotBeCreatedLogsTheBeginLineOnly) {
  std::filesystem::create_directories(workfile("CONFIG.LST"));
  EXPECT_EQ(packsnapconfig(), 1);
  EXPECT_EQ(loglines(), (std::vector<std::string>{"Begin Packing\n"}));
}

}  // namespace
