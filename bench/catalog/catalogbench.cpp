// The catalog's queries at scale: fills a catalog with the rows of many machines of a million
// files each, shared between the machines as real ones share them, and times `copies` and
// `missing` over it, with the plans the database chose.
//
//   zorvak_bench_catalog --catalog URL [--machines 10] [--files 1000000] [--fill] [--query]
//
// Per machine, a file is one of: a system file that every machine has (30%), a file of a
// shared library of photos and documents that two to five machines hold (30%), a copy of
// another file of the same machine (5%), or a file of its own (35%). Sizes spread from a few
// bytes to some megabytes; digests are distinct per content.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "os2/db/database.h"

namespace {

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// What the generator gives one content: its size and digest.
void content(std::uint64_t id, catalog::FileRow& row) {
  const std::uint64_t h = mix(id);
  // Most files small, some large: 2^(4..22) bytes and a spread within.
  const int power = 4 + static_cast<int>(h % 19);
  row.size = static_cast<long long>((1ull << power) + (mix(h) % (1ull << power)));
  const std::uint64_t a = mix(h ^ 1), b = mix(h ^ 2);
  std::memcpy(row.xxh128.data(), &a, 8);
  std::memcpy(row.xxh128.data() + 8, &b, 8);
  row.crc = static_cast<unsigned>(a & 0xffff);
  row.sum = static_cast<unsigned>(b & 0xffff);
}

// The content of file `i` of machine `m`.
std::uint64_t contentOf(int m, long long i, int machines) {
  const std::uint64_t h =
      mix(static_cast<std::uint64_t>(m) * 1000000007ull + static_cast<std::uint64_t>(i));
  const unsigned kind = static_cast<unsigned>(h % 100);
  const std::uint64_t space = 1ull << 40;
  if (kind < 30) return static_cast<std::uint64_t>(i % 300000);  // the system's files
  if (kind < 60) {
    // The shared library: item k lives on the machines its hash picks (two to five of them).
    const std::uint64_t item = mix(h) % 1500000;
    const int copies = 2 + static_cast<int>(mix(item) % 4);
    const int first = static_cast<int>(mix(item ^ 7) % static_cast<std::uint64_t>(machines));
    const int offset = (m - first + machines) % machines;
    if (offset < copies) return space + item;
    return 3 * space + h;  // not on this machine: a file of its own instead
  }
  if (kind < 65 && i > 0)
    return contentOf(m, static_cast<long long>(h % static_cast<std::uint64_t>(i)), machines);
  return 2 * space + h;  // its own
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void explain(const std::string& location, const std::string& sql,
             const std::vector<os2::db::Value>& values) {
  os2::db::Opened opened = os2::db::openDatabase(location, false);
  const bool server = os2::db::isServerLocation(location);
  const std::string text = (server ? "EXPLAIN " : "EXPLAIN QUERY PLAN ") + sql;
  std::printf("plan of: %s\n", sql.c_str());
  opened.database->execute(text, values, [&](const os2::db::Row& r) {
    const os2::db::Value& v = r[server ? 0 : r.size() - 1];
    std::printf("  %s\n", v.bytes.c_str());
    return true;
  });
}

}  // namespace

int main(int argc, char** argv) {
  std::string location;
  int machines = 10;
  long long files = 1000000;
  bool fill = false, query = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--catalog" && i + 1 < argc)
      location = argv[++i];
    else if (arg == "--machines" && i + 1 < argc)
      machines = std::stoi(argv[++i]);
    else if (arg == "--files" && i + 1 < argc)
      files = std::stoll(argv[++i]);
    else if (arg == "--fill")
      fill = true;
    else if (arg == "--query")
      query = true;
    else {
      std::fprintf(stderr,
                   "usage: zorvak_bench_catalog --catalog URL [--machines N] [--files N] [--fill] "
                   "[--query]\n");
      return 2;
    }
  }
  if (location.empty() || (!fill && !query)) {
    std::fprintf(stderr, "zorvak_bench_catalog: --catalog and --fill or --query, please\n");
    return 2;
  }
  catalog::Failure failure;
  std::string error;
  auto c = catalog::Catalog::open(location, true, failure, error);
  if (!c) {
    std::fprintf(stderr, "zorvak_bench_catalog: %s\n", error.c_str());
    return 1;
  }
  if (fill) {
    for (int m = 0; m < machines; ++m) {
      const auto start = std::chrono::steady_clock::now();
      const std::string machine = "machine" + std::to_string(m);
      const std::string root = "/home/user" + std::to_string(m);
      if (!c->beginReplacing(machine, {root}, 1)) {
        std::fprintf(stderr, "%s\n", c->error().c_str());
        return 1;
      }
      catalog::FileRow row;
      row.machine = machine;
      row.root = root;
      row.addedNs = 1;
      for (long long i = 0; i < files; ++i) {
        content(contentOf(m, i, machines), row);
        row.path = root + "/dir" + std::to_string(i / 1000) + "/sub" + std::to_string(i / 50 % 20) +
                   "/file" + std::to_string(i) + ".dat";
        row.inode = static_cast<unsigned long long>(i + 1);
        row.device = 2049;
        row.lastWriteNs = 1700000000000000000LL + i;
        if (!c->record(row)) {
          std::fprintf(stderr, "%s\n", c->error().c_str());
          return 1;
        }
      }
      if (!c->commit()) {
        std::fprintf(stderr, "%s\n", c->error().c_str());
        return 1;
      }
      std::printf("filled %s: %lld rows in %.1f s\n", machine.c_str(), files, seconds(start));
      std::fflush(stdout);
    }
  }
  if (query) {
    auto start = std::chrono::steady_clock::now();
    long long groups = 0, members = 0;
    if (!c->copies({}, 0, [&](const catalog::Group& g) {
          ++groups;
          members += static_cast<long long>(g.files.size());
          return true;
        }))
      std::fprintf(stderr, "%s\n", c->error().c_str());
    std::printf("copies (all machines): %lld groups, %lld files in %.2f s\n", groups, members,
                seconds(start));
    start = std::chrono::steady_clock::now();
    groups = members = 0;
    if (!c->copies({"machine0", "machine1"}, 0, [&](const catalog::Group& g) {
          ++groups;
          members += static_cast<long long>(g.files.size());
          return true;
        }))
      std::fprintf(stderr, "%s\n", c->error().c_str());
    std::printf("copies (two machines): %lld groups, %lld files in %.2f s\n", groups, members,
                seconds(start));
    start = std::chrono::steady_clock::now();
    long long missing = 0;
    if (!c->missing("machine0", "machine1", "", [&](const catalog::FileRow&) {
          ++missing;
          return true;
        }))
      std::fprintf(stderr, "%s\n", c->error().c_str());
    std::printf("missing (machine0 on machine1): %lld files in %.2f s\n", missing, seconds(start));
    std::fflush(stdout);
    explain(location, catalog::copiesGroupsStatement(0, true),
            {os2::db::Value::of(0LL), os2::db::Value::of(0LL), os2::db::Value::of(8192LL)});
    if (os2::db::isServerLocation(location)) {
      explain(location, catalog::copiesBlockStatement(0),
              {os2::db::Value::arrayOf(std::vector<long long>{0, 1}),
               os2::db::Value::arrayOf(std::vector<long long>{10, 20}),
               os2::db::Value::arrayOf(
                   std::vector<std::string>{"0123456789abcdef", "fedcba9876543210"})});
    } else {
      explain(location, catalog::copiesFilesStatement(0),
              {os2::db::Value::of(0LL), os2::db::Value::of(0LL),
               os2::db::Value::of(std::string_view("0123456789abcdef"))});
    }
    explain(location, catalog::missingStatement(false),
            {os2::db::Value::of("machine0"), os2::db::Value::of("machine1")});
  }
  return 0;
}
