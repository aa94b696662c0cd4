// The digest cache: used only when every key field matches, a damaged or foreign cache file
// ignored and written anew, two writers at once never leaving a mixed file, and a save that
// keeps only the files asked about.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "os2/dos/digestcache.h"
#include "os2/dos/openinfo.h"
#include "scan/filefacts.h"
#include "tests/scan/facts_fixture.h"

namespace {

// Files written by a test are only seconds old; the cache keeps them all the same.
class DigestCacheTest : public TempDrive {
 protected:
  void SetUp() override {
    TempDrive::SetUp();
    settle_ = os2::digestCacheSettleNanoseconds.exchange(0);
    cachefile_ = native("").parent_path().parent_path() /
                 (native("").parent_path().filename().string() + "-cache") / "zorvak" / "digests";
  }
  void TearDown() override {
    os2::digestCacheSettleNanoseconds.store(settle_);
    std::error_code ignored;
    std::filesystem::remove_all(cachefile_.parent_path().parent_path(), ignored);
    TempDrive::TearDown();
  }

  // The key the system gives the file now.
  os2::DigestKey keyof(std::string_view name) const {
    os2::DriveDirectories drives;
    os2::ReadHandle file;
    FILESTATUS3L info{};
    EXPECT_EQ(os2::DosOpenReadInfo(platform(name).c_str(), drives, file, info), NO_ERROR) << name;
    return file.digestKey();
  }

  // The digest the content sort takes for the file, through `cache`.
  ContentDigest digestwith(os2::DigestCache* cache, std::string_view name) const {
    DigestScratch scratch;
    scratch.cache = cache;
    ContentDigest digest{};
    PathFacts facts;
    EXPECT_EQ(digestafile(platform(name).c_str(), &digest, &facts, scratch), DigestStatus::ok)
        << name;
    return digest;
  }

  static ContentDigest readdigest(const std::string& path) {
    ContentDigest digest{};
    EXPECT_EQ(digestafile(path.c_str(), &digest), DigestStatus::ok);
    return digest;
  }

  std::string cachepath() const { return cachefile_.string(); }

  std::filesystem::path cachefile_;

 private:
  long long settle_ = 0;
};

os2::CachedDigest fakedigest() {
  os2::CachedDigest fake;
  fake.crc = 0xBEEF;
  fake.sum = 0x1234;
  for (BYTE i = 0; i < sizeof fake.xxh128; ++i) fake.xxh128[i] = static_cast<BYTE>(0xA0 + i);
  return fake;
}

bool samedigest(const ContentDigest& a, const ContentDigest& b) {
  return a.crc == b.crc && a.sum == b.sum && a.size == b.size &&
         std::memcmp(a.xxh128, b.xxh128, sizeof a.xxh128) == 0;
}

TEST_F(DigestCacheTest, AnEntryIsUsedOnlyWhenEveryKeyFieldMatches) {
  writefile("FILE", randombytes(5000, 7));
  const ContentDigest real = readdigest(platform("FILE"));
  const os2::DigestKey now = keyof("FILE");
  struct Case {
    const char* changed;
    std::function<void(os2::DigestKey&)> change;
    bool used;
  };
  const std::vector<Case> cases = {
      {"nothing", [](os2::DigestKey&) {}, true},
      {"size", [](os2::DigestKey& k) { k.size += 1; }, false},
      {"last write", [](os2::DigestKey& k) { k.writeNanoseconds += 1; }, false},
      {"change time", [](os2::DigestKey& k) { k.changeNanoseconds += 1; }, false},
      {"inode", [](os2::DigestKey& k) { k.inode += 1; }, false},
      {"device", [](os2::DigestKey& k) { k.device += 1; }, false},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(cachefile_);
    os2::DigestKey planted = now;
    c.change(planted);
    {
      os2::DigestCache writer(cachepath());
      writer.keep(planted, fakedigest());
      ASSERT_TRUE(writer.save()) << c.changed;
    }
    os2::DigestCache cache(cachepath());
    ASSERT_EQ(cache.loadedCount(), 1u) << c.changed;
    const ContentDigest got = digestwith(&cache, "FILE");
    if (c.used) {
      EXPECT_EQ(got.crc, 0xBEEF) << c.changed;
      EXPECT_EQ(got.sum, 0x1234) << c.changed;
      EXPECT_EQ(got.size, real.size) << c.changed;
      EXPECT_EQ(std::memcmp(got.xxh128, fakedigest().xxh128, sizeof got.xxh128), 0) << c.changed;
    } else {
      EXPECT_TRUE(samedigest(got, real)) << "entry with another " << c.changed << " was used";
    }
  }
}

// The cache answers for a path only where a stream open would reach the same file: not
// through a link, to a directory or to a file outside the drive.
// Which file the sort read, as its open (or, for a file the cache knows, the query of its key)
// told it: the identity and last write a query of the file gives, for a caller that asks.
TEST_F(DigestCacheTest, TheOpenOfEachFileReadTellsWhichFileItWas) {
  writefile("READ", randombytes(300 * 1024, 3));
  writefile("CACHED", "known to the cache");
  writefile("TOP", "linked to");
  std::filesystem::create_symlink(native("TOP"), native("LINK"));
  {
    os2::DigestCache writer(cachepath());
    writer.keep(keyof("CACHED"), fakedigest());
    ASSERT_TRUE(writer.save());
  }
  os2::DigestCache cache(cachepath());
  ASSERT_EQ(cache.loadedCount(), 1u);
  struct Case {
    const char* name;
    bool told;  // the plain steps (a link) tell nothing
  };
  for (const Case c : {Case{"READ", true}, Case{"CACHED", true}, Case{"LINK", false}}) {
    DigestScratch scratch;
    scratch.cache = &cache;
    scratch.notesOpened = true;
    ContentDigest digest{};
    PathFacts facts;
    const DigestStatus status = digestafile(platform(c.name).c_str(), &digest, &facts, scratch);
    ASSERT_EQ(scratch.hasOpened, c.told) << c.name;
    if (!c.told) continue;
    ASSERT_EQ(status, DigestStatus::ok) << c.name;
    struct stat st {};
    ASSERT_EQ(::lstat(native(c.name).c_str(), &st), 0);
    EXPECT_EQ(scratch.opened.device, static_cast<unsigned long long>(st.st_dev)) << c.name;
    EXPECT_EQ(scratch.opened.inode, static_cast<unsigned long long>(st.st_ino)) << c.name;
    EXPECT_EQ(scratch.opened.writeNs, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec)
        << c.name;
    EXPECT_FALSE(scratch.opened.changed) << c.name;
  }
  EXPECT_EQ(digestwith(&cache, "CACHED").crc, 0xBEEF);  // taken from the cache, not read
  // Nothing is told unless asked for.
  DigestScratch scratch;
  ContentDigest digest{};
  PathFacts facts;
  ASSERT_EQ(digestafile(platform("READ").c_str(), &digest, &facts, scratch), DigestStatus::ok);
  EXPECT_FALSE(scratch.hasOpened);
}

// An open file tells whether it is still as it was opened: its size, last write and last
// change, as the descriptor finds them after the reads.
TEST_F(DigestCacheTest, AnOpenFileTellsWhetherItChangedSinceItWasOpened) {
  struct Change {
    const char* what;
    void (*apply)(const std::filesystem::path&);
  };
  const Change changes[] = {
      {"nothing", [](const std::filesystem::path&) {}},
      {"size", [](const std::filesystem::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
      {"last write",
       [](const std::filesystem::path& p) {
         std::filesystem::last_write_time(
             p, std::filesystem::last_write_time(p) - std::chrono::seconds(3));
       }},
      {"read-only",
       [](const std::filesystem::path& p) {
         std::filesystem::permissions(p, std::filesystem::perms::owner_write,
                                      std::filesystem::perm_options::remove);
       }},
  };
  for (const Change& change : changes) {
    writefile("F", "contents");
    os2::DriveDirectories drives;
    os2::ReadHandle file;
    FILESTATUS3L info{};
    ASSERT_EQ(os2::DosOpenReadInfo("C:\\F", drives, file, info), NO_ERROR);
    char bytes[64];
    EXPECT_EQ(file.read(bytes, sizeof bytes), 8);
    change.apply(native("F"));
    EXPECT_EQ(file.changedSinceOpen(), change.what != std::string("nothing")) << change.what;
    file.close();
    EXPECT_TRUE(file.changedSinceOpen()) << "closed";
    std::filesystem::remove(native("F"));
  }
}

TEST_F(DigestCacheTest, AnEntryIsUsedOnlyForAPathThatReachesItsFileDirectly) {
  std::filesystem::create_directory(native("DIR"));
  writefile("DIR/INNER", "inside a directory");
  writefile("TOP", "in the root");
  std::filesystem::create_symlink(native("TOP"), native("LINK"));
  std::filesystem::create_directory_symlink(native("DIR"), native("DIRLINK"));
  {
    os2::DigestCache writer(cachepath());
    writer.keep(keyof("DIR/INNER"), fakedigest());
    writer.keep(keyof("TOP"), fakedigest());
    ASSERT_TRUE(writer.save());
  }
  struct Case {
    const char* path;
    bool cached;
  };
  const Case cases[] = {{"C:\\DIR\\INNER", true}, {"C:\\TOP", true},  {"C:\\DIRLINK\\INNER", false},
                        {"C:\\LINK", false},      {"C:\\DIR", false}, {"C:\\DIR\\..\\TOP", false}};
  os2::DigestCache cache(cachepath());
  ASSERT_EQ(cache.loadedCount(), 2u);
  for (const Case& c : cases) {
    DigestScratch scratch;
    scratch.cache = &cache;
    ContentDigest got{};
    PathFacts facts;
    const DigestStatus status = digestafile(c.path, &got, &facts, scratch);
    ContentDigest plain{};
    const DigestStatus plainstatus = digestafile(c.path, &plain);
    if (c.cached) {
      EXPECT_EQ(got.crc, 0xBEEF) << c.path;
      EXPECT_EQ(got.size, plain.size) << c.path;
    } else {
      EXPECT_EQ(status, plainstatus) << c.path;
      EXPECT_TRUE(samedigest(got, plain)) << c.path;
    }
  }
}

TEST_F(DigestCacheTest, AFileChangedInPlaceOrReplacedIsReadAgain) {
  writefile("INPLACE", "first contents");
  writefile("REPLACED", "first contents");
  {
    os2::DigestCache cache(cachepath());
    digestwith(&cache, "INPLACE");
    digestwith(&cache, "REPLACED");
    ASSERT_TRUE(cache.save());
  }
  // Same size, last write put back: only the change time tells the first file apart; the
  // second is another file (another inode) with the same size and last write.
  const auto stamp = std::filesystem::last_write_time(native("INPLACE"));
  writefile("INPLACE", "other contents");
  std::filesystem::last_write_time(native("INPLACE"), stamp);
  writefile("NEW", "other contents");
  std::filesystem::last_write_time(native("NEW"),
                                   std::filesystem::last_write_time(native("REPLACED")));
  std::filesystem::rename(native("NEW"), native("REPLACED"));

  os2::DigestCache cache(cachepath());
  ASSERT_EQ(cache.loadedCount(), 2u);
  for (const char* name : {"INPLACE", "REPLACED"})
    EXPECT_TRUE(samedigest(digestwith(&cache, name), readdigest(platform(name)))) << name;
}

TEST_F(DigestCacheTest, AFileChangedJustBeforeItWasReadIsNotKept) {
  os2::digestCacheSettleNanoseconds.store(3600LL * 1000000000LL);
  writefile("FRESH", "written a moment ago");
  os2::DigestCache cache(cachepath());
  digestwith(&cache, "FRESH");
  ASSERT_TRUE(cache.save());
  EXPECT_EQ(os2::DigestCache(cachepath()).loadedCount(), 0u);
}

TEST_F(DigestCacheTest, ADamagedOrForeignCacheFileIsIgnoredAndWrittenAnew) {
  writefile("A", randombytes(3000, 1));
  writefile("B", randombytes(70000, 2));
  std::string good;
  {
    os2::DigestCache cache(cachepath());
    digestwith(&cache, "A");
    digestwith(&cache, "B");
    ASSERT_TRUE(cache.save());
    std::ifstream in(cachefile_, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), {});
  }
  ASSERT_EQ(os2::DigestCache(cachepath()).loadedCount(), 2u);
  struct Damage {
    const char* what;
    std::function<std::string(std::string)> make;
  };
  const std::vector<Damage> damages = {
      {"empty", [](std::string) { return std::string(); }},
      {"cut short", [](std::string s) { return s.substr(0, s.size() - 9); }},
      {"a digest byte changed",
       [](std::string s) {
         s.at(s.size() - 9) ^= 1;
         return s;
       }},
      {"the check value changed",
       [](std::string s) {
         s.back() ^= 1;
         return s;
       }},
      {"longer", [](std::string s) { return s + "x"; }},
      {"another format",
       [](std::string) { return std::string("# a text file of someone else's\n"); }},
      {"another version",
       [](std::string s) {
         s.at(8) = 2;
         return s;
       }},
  };
  for (const Damage& d : damages) {
    {
      std::ofstream out(cachefile_, std::ios::binary | std::ios::trunc);
      out << d.make(good);
    }
    os2::DigestCache cache(cachepath());
    EXPECT_EQ(cache.loadedCount(), 0u) << d.what;
    EXPECT_TRUE(samedigest(digestwith(&cache, "A"), readdigest(platform("A")))) << d.what;
    EXPECT_TRUE(samedigest(digestwith(&cache, "B"), readdigest(platform("B")))) << d.what;
    ASSERT_TRUE(cache.save()) << d.what;
    EXPECT_EQ(os2::DigestCache(cachepath()).loadedCount(), 2u) << d.what << ": not written anew";
  }
}

TEST_F(DigestCacheTest, ASaveKeepsOnlyTheFilesAskedAboutSinceLoading) {
  writefile("ASKED", "asked about again");
  writefile("GONE", "vanishes before the next search");
  writefile("LATER", "new in the next search");
  {
    os2::DigestCache cache(cachepath());
    digestwith(&cache, "ASKED");
    digestwith(&cache, "GONE");
    ASSERT_TRUE(cache.save());
  }
  std::filesystem::remove(native("GONE"));
  {
    os2::DigestCache cache(cachepath());
    ASSERT_EQ(cache.loadedCount(), 2u);
    digestwith(&cache, "ASKED");
    digestwith(&cache, "LATER");
    ASSERT_TRUE(cache.save());
  }
  os2::DigestCache cache(cachepath());
  EXPECT_EQ(cache.loadedCount(), 2u);
  os2::CachedDigest ignored;
  EXPECT_TRUE(cache.lookup(keyof("ASKED"), ignored));
  EXPECT_TRUE(cache.lookup(keyof("LATER"), ignored));
}

// More entries than the cache reads or writes at a time, with keys one field apart.
TEST_F(DigestCacheTest, ManyEntriesComeBackWholeAndOnlyForTheirOwnKey) {
  constexpr int count = 20000;
  const auto keyat = [](int i) {
    os2::DigestKey key;
    key.device = 0x801;
    key.inode = 1000 + static_cast<ULONGLONG>(i / 2);
    key.size = 4096;
    key.writeNanoseconds = 1'700'000'000'000'000'000LL + i;
    key.changeNanoseconds = 1'700'000'000'000'000'000LL + (i % 2);
    return key;
  };
  const auto digestat = [](int i) {
    os2::CachedDigest digest = fakedigest();
    digest.crc = static_cast<USHORT>(i);
    digest.xxh128[15] = static_cast<BYTE>(i * 7);
    return digest;
  };
  {
    os2::DigestCache cache(cachepath());
    for (int i = 0; i < count; ++i) cache.keep(keyat(i), digestat(i));
    ASSERT_TRUE(cache.save());
  }
  for (int round = 0; round < 2; ++round) {
    // The second round reads what the first saved from the loaded file alone.
    os2::DigestCache cache(cachepath());
    ASSERT_EQ(cache.loadedCount(), static_cast<std::size_t>(count)) << round;
    for (int i = 0; i < count; ++i) {
      os2::CachedDigest found;
      ASSERT_TRUE(cache.lookup(keyat(i), found)) << round << " " << i;
      ASSERT_EQ(found, digestat(i)) << round << " " << i;
      os2::DigestKey other = keyat(i);
      other.changeNanoseconds += 2;
      ASSERT_FALSE(cache.lookup(other, found)) << round << " " << i;
    }
    ASSERT_TRUE(cache.save()) << round;
  }
}

// The cache file is read back while a search runs; one written into in place meanwhile (no
// save of ours does that) gives no digest it did not hold when loaded.
TEST_F(DigestCacheTest, ACacheFileChangedInPlaceAfterLoadingGivesNothingChanged) {
  writefile("A", randombytes(3000, 1));
  writefile("B", randombytes(5000, 2));
  {
    os2::DigestCache cache(cachepath());
    digestwith(&cache, "A");
    digestwith(&cache, "B");
    ASSERT_TRUE(cache.save());
  }
  const os2::DigestKey keyA = keyof("A");
  os2::DigestCache cache(cachepath());
  ASSERT_EQ(cache.loadedCount(), 2u);
  os2::CachedDigest before;
  ASSERT_TRUE(cache.lookup(keyA, before));
  {
    // Every digest byte changed, the file's size kept.
    std::fstream file(cachefile_, std::ios::binary | std::ios::in | std::ios::out);
    std::string bytes((std::istreambuf_iterator<char>(file)), {});
    for (std::size_t entry = 24; entry + 60 <= bytes.size() - 8; entry += 60)
      for (std::size_t i = 40; i < 60; ++i) bytes[entry + i] ^= 0x5A;
    file.seekp(0);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  os2::CachedDigest after;
  EXPECT_FALSE(cache.lookup(keyA, after) && !(after == before));
  EXPECT_TRUE(samedigest(digestwith(&cache, "B"), readdigest(platform("B"))));
  (void)cache.save();
  os2::DigestCache next(cachepath());
  EXPECT_FALSE(next.lookup(keyA, after) && !(after == before));
  EXPECT_TRUE(samedigest(digestwith(&next, "B"), readdigest(platform("B"))));
}

TEST_F(DigestCacheTest, TwoWritersAtOnceLeaveOneWholeFileOrTheOther) {
  // Each writer keeps entries of its own count and saves again and again while the other
  // does the same and a reader loads what is there: every load sees all of one save's
  // entries, never a mix or a damaged file.
  constexpr int saves = 60;
  const std::size_t sizes[2] = {3000, 5000};
  const std::size_t initialsize = 1000;
  std::latch start(3);
  std::vector<std::size_t> seen;
  bool allsaved[2] = {true, true};
  auto writer = [&](int w) {
    start.arrive_and_wait();
    for (int s = 0; s < saves; ++s) {
      os2::DigestCache cache(cachepath());
      for (std::size_t i = 0; i < sizes[w]; ++i) {
        os2::DigestKey key;
        key.device = static_cast<ULONGLONG>(w + 1);
        key.inode = i;
        cache.keep(key, fakedigest());
      }
      if (!cache.save()) allsaved[w] = false;
    }
  };
  {
    // The file is there before the writers start, so a load that finds nothing whole shows.
    os2::DigestCache initial(cachepath());
    for (std::size_t i = 0; i < initialsize; ++i) {
      os2::DigestKey key;
      key.device = 3;
      key.inode = i;
      initial.keep(key, fakedigest());
    }
    ASSERT_TRUE(initial.save());
  }
  std::thread first(writer, 0);
  std::thread second(writer, 1);
  start.arrive_and_wait();
  for (int r = 0; r < 2 * saves; ++r) seen.push_back(os2::DigestCache(cachepath()).loadedCount());
  first.join();
  second.join();
  EXPECT_TRUE(allsaved[0]);
  EXPECT_TRUE(allsaved[1]);
  for (std::size_t count : seen)
    EXPECT_TRUE(count == initialsize || count == sizes[0] || count == sizes[1]) << count;
  const std::size_t last = os2::DigestCache(cachepath()).loadedCount();
  EXPECT_TRUE(last == sizes[0] || last == sizes[1]) << last;
  // No temporary file is left behind.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator(cachefile_.parent_path()))
    ++files;
  EXPECT_EQ(files, 1u);
}

TEST(DigestCachePath, FollowsXdgCacheHomeThenHome) {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const std::string savedxdg = xdg ? xdg : "", savedhome = home ? home : "";
  ::setenv("XDG_CACHE_HOME", "/var/tmp/somewhere/", 1);
  EXPECT_EQ(os2::digestCachePath(), "/var/tmp/somewhere/zorvak/digests");
  ::setenv("XDG_CACHE_HOME", "relative/is/ignored", 1);
  ::setenv("HOME", "/home/ann", 1);
  EXPECT_EQ(os2::digestCachePath(), "/home/ann/.cache/zorvak/digests");
  ::unsetenv("XDG_CACHE_HOME");
  ::unsetenv("HOME");
  EXPECT_EQ(os2::digestCachePath(), "");
  if (xdg) ::setenv("XDG_CACHE_HOME", savedxdg.c_str(), 1);
  if (home) ::setenv("HOME", savedhome.c_str(), 1);
}

}  // namespace
