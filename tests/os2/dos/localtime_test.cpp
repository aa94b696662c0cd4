// The layer's local time conversion, which caches what localtime_r gives per 15 minutes,
// against localtime_r itself on many moments, around every change of zone rule and in
// several zones at once.
#include "os2/dos/layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Split {
  int year, month, day, hours, minutes, twosecs;
  bool operator==(const Split&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Split& s) {
  return out << s.year << '-' << s.month << '-' << s.day << ' ' << s.hours << ':' << s.minutes
             << ':' << s.twosecs * 2;
}

Split layerSplit(long long seconds) {
  FDATE date{};
  FTIME time{};
  os2::layer::splitLocalTime(seconds, date, time);
  return {date.year + 1980, date.month, date.day, time.hours, time.minutes, time.twosecs};
}

// The rule written out plainly: localtime_r, seconds rounded down to even (a leap second is
// 58), moments before 1980 and after 2107 stored as the ends of the range.
Split reference(long long seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr)
    return seconds < 0 ? Split{1980, 1, 1, 0, 0, 0} : Split{2107, 12, 31, 23, 59, 29};
  if (local.tm_year + 1900 < 1980) return {1980, 1, 1, 0, 0, 0};
  if (local.tm_year + 1900 > 2107) return {2107, 12, 31, 23, 59, 29};
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
          local.tm_hour,        local.tm_min,     std::min(local.tm_sec, 59) / 2};
}

long gmtoffAt(long long seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  ::localtime_r(&t, &local);
  return local.tm_gmtoff;
}

// The moments around every change of offset between 1979 and 2110: the change found to the
// second, then every second from a bucket and a half before it to a bucket and a half after.
std::vector<long long> momentsAroundChanges() {
  std::vector<long long> moments;
  constexpr long long from = 283996800;  // 1979-01-01
  constexpr long long to = 4417977600;   // 2110-01-01
  for (long long t = from; t < to; t += 6 * 3600) {
    if (gmtoffAt(t) == gmtoffAt(t + 6 * 3600)) continue;
    long long lo = t, hi = t + 6 * 3600;  // offset(lo) != offset(hi)
    while (hi - lo > 1) {
      const long long mid = lo + (hi - lo) / 2;
      (gmtoffAt(mid) == gmtoffAt(lo) ? lo : hi) = mid;
    }
    for (long long m = hi - 1350; m <= hi + 1350; ++m) moments.push_back(m);
  }
  // Leap seconds ("right/" zones) leave the offset alone and show as a 60th second: they may
  // fall at the end of June or of December, some 30 seconds after midnight UTC at most.
  for (int year = 1980; year <= 2020; ++year) {
    for (const int month : {7, 13}) {
      std::tm midnight{};
      midnight.tm_year = (month == 13 ? year + 1 : year) - 1900;
      midnight.tm_mon = month == 13 ? 0 : month - 1;
      midnight.tm_mday = 1;
      const long long posix = ::timegm(&midnight);
      for (long long t = posix - 2; t < posix + 40; ++t) {
        const std::time_t tt = static_cast<std::time_t>(t);
        std::tm local{};
        if (::localtime_r(&tt, &local) == nullptr || local.tm_sec != 60) continue;
        for (long long m = t - 1350; m <= t + 1350; ++m) moments.push_back(m);
      }
    }
  }
  return moments;
}

std::vector<long long> randomMoments(std::size_t count, unsigned seed) {
  std::mt19937_64 draw(seed);
  std::uniform_int_distribution<long long> any(-2'000'000'000LL, 8'000'000'000LL);
  // Most moments share buckets, as a file tree's times do, so cached buckets are used.
  std::uniform_int_distribution<long long> nearby(0, 20 * 900);
  std::vector<long long> moments;
  for (std::size_t i = 0; i < count; ++i) {
    const long long base = any(draw);
    for (int j = 0; j < 4; ++j) moments.push_back(base + nearby(draw));
  }
  return moments;
}

void useZone(const char* zone) {
  ::setenv("TZ", zone, 1);
  ::tzset();
}

bool zoneFileExists(const std::string& name) {
  const char* dir = std::getenv("TZDIR");
  return std::filesystem::exists(std::filesystem::path(dir && *dir ? dir : "/usr/share/zoneinfo") /
                                 name);
}

class LocalTime : public ::testing::TestWithParam<const char*> {
 protected:
  void TearDown() override { useZone("UTC0"); }
};

// Each moment is converted three times: the first use of a bucket, the use that looks at the
// bucket, and the uses that take the cached offset.
TEST_P(LocalTime, AgreesWithLocaltimeOnEveryMoment) {
  const std::string zone = GetParam();
  if (zone.front() == ':' && !zoneFileExists(zone.substr(1)))
    GTEST_SKIP() << "no zone file " << zone;
  useZone(zone.c_str());
  std::vector<long long> moments = momentsAroundChanges();
  if (zone != "UTC0") {
    EXPECT_FALSE(moments.empty()) << "the zone has no changes to test";
  }
  const std::vector<long long> random = randomMoments(20000, 20261222);
  moments.insert(moments.end(), random.begin(), random.end());
  for (const long long edge : {315532799LL, 315532800LL, 315532800LL - 43200, 4354819198LL,
                               4354819199LL, 4354819200LL + 43200, 0LL, -1LL})
    for (long long m = edge - 2; m <= edge + 2; ++m) moments.push_back(m);

  std::vector<Split> expected;
  for (const long long m : moments) expected.push_back(reference(m));
  for (int pass = 0; pass < 3; ++pass) {
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < moments.size(); ++i) {
      const Split got = layerSplit(moments[i]);
      if (got != expected[i] && ++wrong <= 5)
        ADD_FAILURE() << zone << " pass " << pass << ": " << moments[i] << " gives " << got
                      << ", localtime_r " << expected[i];
    }
    EXPECT_EQ(wrong, 0u) << "pass " << pass;
  }
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalTime,
                         ::testing::Values(":Europe/Berlin", ":America/St_Johns",
                                           ":Australia/Lord_Howe",
                                           ":right/Europe/Berlin",  // with leap seconds
                                           // changes at odd seconds and offsets of odd seconds
                                           "AAA-0:07:13BBB-1:19:31,M3.5.0/1:02:03,M10.5.0/3:04:05",
                                           "UTC0"));

TEST(LocalTimeZones, AChangedZoneIsFollowedAtOnce) {
  const long long moment = 981173107;  // 2001-02-03 04:05:07 UTC
  useZone("UTC0");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(layerSplit(moment), (Split{2001, 2, 3, 4, 5, 3}));
  useZone("EST5");
  EXPECT_EQ(layerSplit(moment), (Split{2001, 2, 2, 23, 5, 3}));
  useZone("UTC0");
  EXPECT_EQ(layerSplit(moment), (Split{2001, 2, 3, 4, 5, 3}));
}

// One thread's view of TZ may be unchanged while another thread has seen a different zone in
// between: what the first thread caches then must not count for the other zone.
TEST(LocalTimeZones, AZoneSeenByAnotherThreadInBetweenIsFollowed) {
  if (!zoneFileExists("Europe/Berlin")) GTEST_SKIP() << "no zone file Europe/Berlin";
  const long long moment = 981173107;  // 2001-02-03 04:05:07 UTC, 05:05:07 in Berlin
  useZone("UTC0");
  EXPECT_EQ(layerSplit(moment), (Split{2001, 2, 3, 4, 5, 3}));
  useZone(":Europe/Berlin");
  std::jthread([&] { EXPECT_EQ(layerSplit(moment), (Split{2001, 2, 3, 5, 5, 3})); }).join();
  useZone("UTC0");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(layerSplit(moment), (Split{2001, 2, 3, 4, 5, 3}));
  useZone(":Europe/Berlin");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(layerSplit(moment), (Split{2001, 2, 3, 5, 5, 3}));
  useZone("UTC0");
}

TEST(LocalTimeZones, ThreadsConvertingAtOnceAgreeWithLocaltime) {
  if (!zoneFileExists("Europe/Berlin")) GTEST_SKIP() << "no zone file Europe/Berlin";
  useZone(":Europe/Berlin");
  std::vector<long long> moments = momentsAroundChanges();
  moments.resize(std::min<std::size_t>(moments.size(), 60000));
  std::vector<Split> expected;
  for (const long long m : moments) expected.push_back(reference(m));
  std::vector<std::size_t> wrong(8, 0);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t) {
      threads.emplace_back([&, t] {
        for (int pass = 0; pass < 2; ++pass)
          for (std::size_t i = t % 2; i < moments.size(); i += 1 + t % 3)
            if (layerSplit(moments[i]) != expected[i]) ++wrong[t];
      });
    }
  }
  for (std::size_t t = 0; t < wrong.size(); ++t) EXPECT_EQ(wrong[t], 0u) << "thread " << t;
  useZone("UTC0");
}

// Last writes spread over decades, as in a file tree: nearly every moment is alone in its
// bucket. Several threads convert the same moments at once, each in its own order, around the
// changes of the zone too.
class LocalTimeThreads : public ::testing::TestWithParam<const char*> {
 protected:
  void TearDown() override { useZone("UTC0"); }
};

TEST_P(LocalTimeThreads, SpreadMomentsAgreeWithLocaltimeFromEveryThread) {
  const std::string zone = GetParam();
  if (zone.front() == ':' && !zoneFileExists(zone.substr(1)))
    GTEST_SKIP() << "no zone file " << zone;
  useZone(zone.c_str());
  std::mt19937_64 draw(20261222);
  std::uniform_int_distribution<long long> spread(-500'000'000LL, 4'500'000'000LL);
  std::vector<long long> moments;
  for (int i = 0; i < 40000; ++i) moments.push_back(spread(draw));
  const std::vector<long long> changes = momentsAroundChanges();
  const std::size_t step = std::max<std::size_t>(1, changes.size() / 40000);
  for (std::size_t i = 0; i < changes.size(); i += step) moments.push_back(changes[i]);
  std::vector<Split> expected;
  for (const long long m : moments) expected.push_back(reference(m));

  std::vector<std::size_t> wrong(8, 0);
  {
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < wrong.size(); ++t) {
      threads.emplace_back([&, t] {
        const std::size_t n = moments.size();
        for (int pass = 0; pass < 2; ++pass)
          for (std::size_t k = 0; k < n; ++k) {
            const std::size_t i = t % 2 == 0 ? (k * (2 * t + 1)) % n : n - 1 - k;
            if (layerSplit(moments[i]) != expected[i]) ++wrong[t];
          }
      });
    }
  }
  for (std::size_t t = 0; t < wrong.size(); ++t)
    EXPECT_EQ(wrong[t], 0u) << zone << ", thread " << t;
}

INSTANTIATE_TEST_SUITE_P(Zones, LocalTimeThreads,
                         ::testing::Values("UTC", ":Europe/Berlin", ":America/New_York",
                                           ":Australia/Lord_Howe", ":right/UTC"));

}  // namespace
