#include "pipeline/sort/datekeys.h"

#include <algorithm>
#include <thread>

#include "os2/dos/dos.h"
#include "os2/dos/openinfo.h"
#include "threads/chunkedloop.h"
#include "threads/workerpool.h"

void datekeysof(const std::vector<std::string>& paths, const std::vector<char>& wanted,
                std::vector<DateKey>& keys) {
  const std::size_t n = paths.size();
  keys.assign(n, 0);
  // What each query gave: its last write's second, or nothing (key 0).
  std::vector<long long> seconds(n, 0);
  std::vector<char> found(n, 0);
  // A thread for every 64 paths, up to one a core, the caller one of them.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  WorkerPool pool(std::min<std::size_t>(cores, n / 64 + 1) - 1);
  runchunks(pool, n, 16, [&](IndexChunks& chunks) {
    chunks.each([&](std::size_t i) {
      if (i >= wanted.size() || wanted[i] == 0) return;
      FILESTATUS3L info{};
      os2::FileIdentity identity;
      bool identified = false;
      found[i] = os2::DosQueryPathInfoIdentity(paths[i].c_str(), info, identity, identified,
                                               os2::InfoDates::none, &seconds[i]) == NO_ERROR;
    });
  });
  for (std::size_t i = 0; i < n; ++i) {
    if (!found[i]) continue;
    FILESTATUS3 info{};
    os2::DosSplitLastWrite(seconds[i], info.fdateLastWrite, info.ftimeLastWrite);
    keys[i] = datekeyofinfo(info);
  }
}
