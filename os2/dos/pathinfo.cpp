// DosQueryPathInfo and the file facts of a stat that the directory search shares.
#include "os2/dos/layer.h"
#include "os2/dos/openinfo.h"

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

namespace os2::layer {

ULONG saturate32(long long value) {
  if (value < 0) return 0;
  if (value > static_cast<long long>(std::numeric_limits<ULONG>::max()))
    return std::numeric_limits<ULONG>::max();
  return static_cast<ULONG>(value);
}

ULONG attributesOf(const struct stat& st, std::string_view name) {
  return attributesOfMode(st.st_mode, name);
}

ULONG attributesOfMode(mode_t mode, std::string_view name) {
  ULONG attributes = S_ISDIR(mode) ? FILE_DIRECTORY : FILE_ARCHIVED;
  if ((mode & S_IWUSR) == 0) attributes |= FILE_READONLY;
  if (!name.empty() && name.front() == '.' && name != "." && name != "..")
    attributes |= FILE_HIDDEN;
  return attributes;
}

namespace {

// A local date and time as its parts; year in full.
struct LocalParts {
  long long year;
  int month, day, hour, minute, second;
};

// The packed date holds 1980-01-01 00:00:00 to 2107-12-31 23:59:58, in local time; moments
// outside are stored as the nearest end.
void storeLocal(const LocalParts& local, FDATE& date, FTIME& time) {
  LocalParts stored = local;
  if (local.year < 1980) {
    stored = {1980, 1, 1, 0, 0, 0};
  } else if (local.year > 2107) {
    stored = {2107, 12, 31, 23, 59, 58};
  }
  date.year = static_cast<USHORT>(stored.year - 1980);
  date.month = static_cast<USHORT>(stored.month);
  date.day = static_cast<USHORT>(stored.day);
  time.hours = static_cast<USHORT>(stored.hour);
  time.minutes = static_cast<USHORT>(stored.minute);
  time.twosecs = static_cast<USHORT>(stored.second > 59 ? 29 : stored.second / 2);  // leap second
}

bool localPartsOf(long long seconds, LocalParts& parts) {
  std::tm local{};
  const std::time_t t = static_cast<std::time_t>(seconds);
  if (::localtime_r(&t, &local) == nullptr) return false;
  parts = {local.tm_year + 1900LL, local.tm_mon + 1, local.tm_mday,
           local.tm_hour,          local.tm_min,     local.tm_sec};
  return true;
}

// One localtime_r call; a moment it cannot convert lies far outside the storable range.
void splitByLocaltime(long long seconds, FDATE& date, FTIME& time) {
  LocalParts local{};
  if (!localPartsOf(seconds, local)) local = {seconds < 0 ? 0LL : 9999LL, 1, 1, 0, 0, 0};
  storeLocal(local, date, time);
}

long long floorDiv(long long a, long long b) {
  const long long q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and back.
long long daysFromCivil(long long y, int m, int d) {
  y -= m <= 2;
  const long long era = floorDiv(y, 400);
  const long long yoe = y - era * 400;
  const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

LocalParts partsOfLocalSeconds(long long local) {
  const long long days = floorDiv(local, 86400);
  const long long secondOfDay = local - days * 86400;
  const long long z = days + 719468;
  const long long era = floorDiv(z, 146097);
  const long long doe = z - era * 146097;
  const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long long mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const long long year = yoe + era * 400 + (month <= 2);
  return {year,
          month,
          day,
          static_cast<int>(secondOfDay / 3600),
          static_cast<int>(secondOfDay / 60 % 60),
          static_cast<int>(secondOfDay % 60)};
}

// Local time cache. Time is cut into buckets of 15 minutes. Where the first and the last
// second of a bucket are both shifted by the same amount from UTC (the offset taken from what
// localtime_r gives, so a leap second of a "right/" zone counts too), no change of zone rule
// falls inside it, and any of its seconds converts by adding that offset. A bucket is looked
// at on its second use by a thread; the first use, and every moment of a bucket with a change
// inside, asks localtime_r itself. The buckets looked at are single atomic words in a table
// shared by all threads, read without a lock and written only when a bucket is looked at, so
// that moments seen once (last writes spread over years) do not push out the busy buckets.
//
// An entry: bits 0-27 the bucket (signed), 28-45 the offset + 2^17, 46-47 the state,
// 48-63 the zone generation it was made under.
constexpr long long kBucketSeconds = 900;
constexpr long long kBucketLimit = 1LL << 27;  // buckets from -2^27 to 2^27 - 1: +-3800 years
constexpr long long kOffsetLimit = 1LL << 17;
constexpr std::uint64_t kBucketMask = (1ULL << 28) - 1;
constexpr std::size_t kSlots = 16384;     // two ways per bucket
constexpr std::size_t kSeenSlots = 1024;  // per thread
enum : std::uint64_t { kUniform = 2, kChanging = 3 };

std::array<std::atomic<std::uint64_t>, kSlots> zoneCache{};

// Buckets this thread has used once: bucket, generation and a bit that marks the slot used.
thread_local std::array<std::uint64_t, kSeenSlots> seenOnce{};

// The generation changes with the TZ variable and once a second, so that a zone that
// tzset() loads anew (a changed /etc/localtime) is followed within a second.
std::atomic<std::uint32_t> zoneGeneration{1};
std::atomic<long long> zoneCheckedSecond{-1};
std::mutex zoneMutex;
std::optional<std::string> zoneText;  // TZ as last seen, guarded by zoneMutex
// Counts the changes of zoneText, so that a thread whose own view of TZ is unchanged still
// notices that another thread saw a different zone since (TZ set to B and back to A).
std::atomic<std::uint32_t> zoneTextChanges{0};

struct ZoneSeen {
  bool known = false;
  std::optional<std::string> text;
  std::uint32_t changes = 0;
};
thread_local ZoneSeen zoneSeen;

bool sameZoneText(const std::optional<std::string>& seen, const char* tz) {
  return tz == nullptr ? !seen.has_value() : seen.has_value() && *seen == tz;
}

std::uint32_t currentZoneGeneration() {
  const char* tz = std::getenv("TZ");
  if (!zoneSeen.known || zoneSeen.changes != zoneTextChanges.load(std::memory_order_acquire) ||
      !sameZoneText(zoneSeen.text, tz)) {
    std::optional<std::string> text;
    if (tz != nullptr) text = std::string(tz);
    std::lock_guard lock(zoneMutex);
    if (zoneText != text) {
      zoneText = text;
      for (auto& slot : zoneCache) slot.store(0, std::memory_order_relaxed);
      zoneGeneration.fetch_add(1, std::memory_order_acq_rel);
      zoneTextChanges.fetch_add(1, std::memory_order_acq_rel);
    }
    zoneSeen = {true, std::move(text), zoneTextChanges.load(std::memory_order_relaxed)};
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  long long checked = zoneCheckedSecond.load(std::memory_order_relaxed);
  if (checked != now.tv_sec &&
      zoneCheckedSecond.compare_exchange_strong(checked, now.tv_sec, std::memory_order_relaxed))
    zoneGeneration.fetch_add(1, std::memory_order_acq_rel);
  return zoneGeneration.load(std::memory_order_acquire) & 0xFFFF;
}

std::uint64_t entryOf(long long bucket, long long offset, std::uint64_t state,
                      std::uint32_t generation) {
  return (static_cast<std::uint64_t>(bucket) & kBucketMask) |
         (static_cast<std::uint64_t>(offset + kOffsetLimit) << 28) | (state << 46) |
         (static_cast<std::uint64_t>(generation) << 48);
}

bool entryIsFor(std::uint64_t entry, long long bucket, std::uint32_t generation) {
  return (entry & kBucketMask) == (static_cast<std::uint64_t>(bucket) & kBucketMask) &&
         (entry >> 48) == generation && ((entry >> 46) & 3) != 0;
}

// How far localtime_r shifts `seconds`; false when it cannot say exactly.
bool offsetAt(long long seconds, long long& offset) {
  LocalParts local{};
  if (!localPartsOf(seconds, local) || local.second > 59) return false;
  const long long localSeconds = daysFromCivil(local.year, local.month, local.day) * 86400 +
                                 local.hour * 3600LL + local.minute * 60LL + local.second;
  offset = localSeconds - seconds;
  return offset > -kOffsetLimit && offset < kOffsetLimit;
}

// True when this thread used the bucket before; marks it used otherwise.
bool usedBefore(long long bucket, std::uint32_t generation, std::uint64_t hash) {
  const std::uint64_t key = (static_cast<std::uint64_t>(bucket) & kBucketMask) |
                            (static_cast<std::uint64_t>(generation) << 28) | (1ULL << 63);
  std::uint64_t& seen = seenOnce[hash >> 54];
  if (seen == key) return true;
  seen = key;
  return false;
}

void splitCached(long long seconds, std::uint32_t generation, FDATE& date, FTIME& time) {
  const long long bucket = floorDiv(seconds, kBucketSeconds);
  if (bucket < -kBucketLimit || bucket >= kBucketLimit)
    return splitByLocaltime(seconds, date, time);
  const std::uint64_t hash = static_cast<std::uint64_t>(bucket) * 0x9E3779B97F4A7C15ULL;
  const std::size_t way = (hash >> 50) & ~std::size_t{1};
  std::uint64_t entry = zoneCache[way].load(std::memory_order_relaxed);
  if (!entryIsFor(entry, bucket, generation))
    entry = zoneCache[way + 1].load(std::memory_order_relaxed);
  if (!entryIsFor(entry, bucket, generation)) {
    if (!usedBefore(bucket, generation, hash)) return splitByLocaltime(seconds, date, time);
    const long long first = bucket * kBucketSeconds;
    long long offsetFirst = 0, offsetLast = 0;
    const bool uniform = offsetAt(first, offsetFirst) &&
                         offsetAt(first + kBucketSeconds - 1, offsetLast) &&
                         offsetFirst == offsetLast;
    entry = entryOf(bucket, uniform ? offsetFirst : 0, uniform ? kUniform : kChanging, generation);
    // Into a way that holds nothing of this generation, else into the one the hash picks.
    const std::uint64_t firstWay = zoneCache[way].load(std::memory_order_relaxed);
    const bool firstFree = (firstWay >> 48) != generation || ((firstWay >> 46) & 3) == 0;
    zoneCache[firstFree ? way : way + ((hash >> 49) & 1)].store(entry, std::memory_order_relaxed);
  }
  if (((entry >> 46) & 3) != kUniform) return splitByLocaltime(seconds, date, time);
  const long long offset =
      static_cast<long long>((entry >> 28) & ((1ULL << 18) - 1)) - kOffsetLimit;
  storeLocal(partsOfLocalSeconds(seconds + offset), date, time);
}

}  // namespace

void splitLocalTime(long long seconds, FDATE& date, FTIME& time) {
  splitCached(seconds, currentZoneGeneration(), date, time);
}

Stamps stampsOf(const struct stat& st) {
  Stamps stamps{};
  const std::uint32_t generation = currentZoneGeneration();
  splitCached(st.st_ctim.tv_sec, generation, stamps.creationDate, stamps.creationTime);
  splitCached(st.st_atim.tv_sec, generation, stamps.accessDate, stamps.accessTime);
  splitCached(st.st_mtim.tv_sec, generation, stamps.writeDate, stamps.writeTime);
  return stamps;
}

}  // namespace os2::layer

using namespace os2::layer;

namespace {

template <typename Status>
void fillStatus(Status& status, const struct stat& st, std::string_view name,
                os2::InfoDates dates = os2::InfoDates::all) {
  status.attrFile = attributesOf(st, name);
  if (dates == os2::InfoDates::all) storeStamps(status, st);
}

}  // namespace

namespace {

APIRET queryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf,
                     struct stat* seen, os2::InfoDates dates = os2::InfoDates::all);

}  // namespace

APIRET DosQueryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf) {
  if (ulInfoLevel == FIL_QUERYEASIZE || ulInfoLevel == FIL_QUERYEASFROMLIST)
    return queryPathEAs(pszPathName, ulInfoLevel, pInfoBuf, cbInfoBuf);
  return queryPathInfo(pszPathName, ulInfoLevel, pInfoBuf, cbInfoBuf, nullptr);
}

namespace os2 {

APIRET DosQueryPathInfoIdentity(PCSZ path, FILESTATUS3L& info, FileIdentity& identity,
                                bool& identified, InfoDates dates, long long* writeSeconds) {
  struct stat st {};
  identified = false;
  const APIRET rc = queryPathInfo(path, FIL_STANDARDL, &info, sizeof info, &st, dates);
  if (rc == NO_ERROR && writeSeconds != nullptr)
    *writeSeconds = static_cast<long long>(st.st_mtim.tv_sec);
  // The same lookup DosQueryFileIdentity makes: a regular file, not a drive's root.
  if (rc == NO_ERROR && S_ISREG(st.st_mode)) {
    identity = identityOf(st);
    identified = true;
  }
  return rc;
}

}  // namespace os2

namespace {

APIRET queryPathInfo(PCSZ pszPathName, ULONG ulInfoLevel, PVOID pInfoBuf, ULONG cbInfoBuf,
                     struct stat* seen, os2::InfoDates dates) {
  if (ulInfoLevel != FIL_STANDARD && ulInfoLevel != FIL_STANDARDL) return ERROR_INVALID_LEVEL;
  const ULONG needed = ulInfoLevel == FIL_STANDARD ? sizeof(FILESTATUS3) : sizeof(FILESTATUS3L);
  if (pInfoBuf == nullptr || cbInfoBuf < needed) return ERROR_BUFFER_OVERFLOW;
  if (pszPathName == nullptr) return ERROR_PATH_NOT_FOUND;
  thread_local std::string native;  // its buffer serves every query of the thread
  std::size_t lastNameAt = 0;
  if (!resolveNative(pszPathName, native, lastNameAt)) return ERROR_PATH_NOT_FOUND;
  const std::string_view lastName = lastNameAt == std::string::npos
                                        ? std::string_view()
                                        : std::string_view(native).substr(lastNameAt);
  struct stat st {};
  if (::lstat(native.c_str(), &st) != 0) {
    const int error = errno;
    return error == ENOENT ? ERROR_FILE_NOT_FOUND : errorOfErrno(error);
  }
  // Links and special files are invisible to the program: no search returns them.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  const long long size = S_ISDIR(st.st_mode) ? 0 : static_cast<long long>(st.st_size);
  const long long allocated = S_ISDIR(st.st_mode) ? 0 : static_cast<long long>(st.st_blocks) * 512;
  if (ulInfoLevel == FIL_STANDARD) {
    FILESTATUS3 status{};
    fillStatus(status, st, lastName);
    status.cbFile = saturate32(size);
    status.cbFileAlloc = saturate32(allocated);
    std::memcpy(pInfoBuf, &status, sizeof status);
  } else {
    FILESTATUS3L status{};
    fillStatus(status, st, lastName, dates);
    status.cbFile = size;
    status.cbFileAlloc = allocated;
    std::memcpy(pInfoBuf, &status, sizeof status);
  }
  if (seen != nullptr) *seen = st;
  return NO_ERROR;
}

}  // namespace
