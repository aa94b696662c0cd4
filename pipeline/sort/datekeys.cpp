#include "pipeline/sort/datekeys.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "os2/dos/dos.h"
#include "os2/dos/openinfo.h"

void datekeysof(const std::vector<std::string>& paths, const std::vector<char>& wanted,
                std::vector<DateKey>& keys) {
  const std::size_t n = paths.size();
  keys.assign(n, 0);
  // What each query gave: its last write's second, or nothing (key 0).
  std::vector<long long> seconds(n, 0);
  std::vector<char> found(n, 0);
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    constexpr std::size_t chunk = 16;
    for (std::size_t first; (first = next.fetch_add(chunk)) < n;) {
      for (std::size_t i = first; i < std::min(first + chunk, n); ++i) {
        if (i >= wanted.size() || wanted[i] == 0) continue;
        FILESTATUS3L info{};
        os2::FileIdentity identity;
        bool identified = false;
        found[i] = os2::DosQueryPathInfoIdentity(paths[i].c_str(), info, identity, identified,
                                                 os2::InfoDates::none, &seconds[i]) == NO_ERROR;
      }
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  {
    std::vector<std::jthread> pool;
    for (std::size_t t = 1; t < std::min<std::size_t>(cores, n / 64 + 1); ++t)
      pool.emplace_back(work);
    work();
  }  // joins
  for (std::size_t i = 0; i < n; ++i) {
    if (!found[i]) continue;
    FILESTATUS3 info{};
    os2::DosSplitLastWrite(seconds[i], info.fdateLastWrite, info.ftimeLastWrite);
    keys[i] = datekeyofinfo(info);
  }
}
