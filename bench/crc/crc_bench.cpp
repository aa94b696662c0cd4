// Throughput of the checksum kernel and of whole-file checksums, in one run:
//   zorvak_bench_crc [--benchmark_filter=...]
// The in-memory cases walk 256 KiB (one read block, cache-resident) and 64 MiB of a buffer; the file cases read a 64 MiB file in a temporary
// drive under TMPDIR (from the page cache after the first pass).
#include <benchmark/benchmark.h>
#include <xxhash.h>
#if defined(__x86_64__) || defined(__i386__)
// On x86 the dispatch header would otherwise redefine XXH3_128bits to the dispatched function.
// With the replacement disabled the two names stay apart, so BM_Xxh3_128 and BM_Xxh3_128_dispatch
// time different code.
#define ZORVAK_XXH_DISPATCH 1
#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "os2/crt/crt.h"
#include "os2/dos/drives.h"
#include "scan/crc16.h"
#include "scan/crcstream.h"
#include "scan/filefacts.h"

namespace {

// 64u << 20 is 67,108,864 bytes. It must stay a multiple of 8, because buffer() fills eight bytes
// at a step and would write past the end otherwise.
constexpr std::size_t kBufferSize = 64u << 20;

// Filled once, on the first call, and shared by the cases and by BenchFile. The fixed seed gives
// every run the same bytes. The cases call this before their timed loop, so the fill is not
// measured.
const std::vector<BYTE>& buffer() {
  static const std::vector<BYTE> data = [] {
    std::vector<BYTE> v(kBufferSize);
    std::mt19937_64 gen(42);
    for (std::size_t i = 0; i < v.size(); i += 8) {
      const auto r = gen();
      std::memcpy(v.data() + i, &r, 8);
    }
    return v;
  }();
  return data;
}

// Turns the iteration count into a byte total, from which the library reports bytes per second.
// `perpass` must be what one iteration really covers: 10 iterations over 64 MiB count as 640 MiB.
void setbytes(benchmark::State& state, std::size_t perpass) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(perpass));
}

// The length comes from the registered Arg and is not checked against the buffer, so no Arg may
// exceed kBufferSize.
void BM_TableLoop(benchmark::State& state) {
  const auto& b = buffer();
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(crc16::tableloop(0, b.data(), n));
  setbytes(state, n);
}

// One kernel of the dispatch list: the CRC and the byte sum together.
void BM_Kernel(benchmark::State& state, crc16::Kernel kernel) {
  const auto& b = buffer();
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    // Both start from zero in each iteration, so every pass computes the same result. Both are
    // then handed to DoNotOptimize, so that neither half of the work can be dropped as unused.
    USHORT crc = 0, sum = 0;
    kernel.checksum(crc, sum, b.data(), n);
    benchmark::DoNotOptimize(crc);
    benchmark::DoNotOptimize(sum);
  }
  setbytes(state, n);
}

void BM_ByteSum(benchmark::State& state) {
  const auto& b = buffer();
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(crc16::bytesum(0, b.data(), n));
  setbytes(state, n);
}

void BM_Xxh3_128(benchmark::State& state) {
  const auto& b = buffer();
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(XXH3_128bits(b.data(), n));
  setbytes(state, n);
}

#ifdef ZORVAK_XXH_DISPATCH
// The library's runtime-dispatched XXH3, which digestafile uses.
void BM_Xxh3_128_dispatch(benchmark::State& state) {
  const auto& b = buffer();
  const auto n = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(XXH3_128bits_dispatch(b.data(), n));
  setbytes(state, n);
}
BENCHMARK(BM_Xxh3_128_dispatch)
    ->Arg(crc16::kStreamBlock)
    ->Arg(kBufferSize)
    ->Unit(benchmark::kMicrosecond);
#endif

// The memory bandwidth to hold the checksums against. The destination is allocated and zeroed
// before the loop, so its first page faults are not timed, and ClobberMemory keeps the copies from
// being removed as dead stores.
void BM_Memcpy(benchmark::State& state) {
  const auto& b = buffer();
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<BYTE> dest(n);
  for (auto _ : state) {
    std::memcpy(dest.data(), b.data(), n);
    benchmark::ClobberMemory();
  }
  setbytes(state, n);
}

// A drive C: on a temporary directory holding one 64 MiB file, removed at exit.
class BenchFile {
 public:
  BenchFile() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zorvak-benchcrc-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, which is why the pattern is a
    // mutable string and is read back afterwards.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    os2::replaceDriveTable({"C=" + dir_.string()});
    // The stream is closed when the constructor ends, so the whole file is written before a case
    // can open it.
    std::ofstream out(dir_ / "BENCH.BIN", std::ios::binary);
    out.write(reinterpret_cast<const char*>(buffer().data()),
              static_cast<std::streamsize>(kBufferSize));
  }
  ~BenchFile() {
    // The error_code form reports a failed removal without throwing, which would end the program
    // inside a destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static const char* path() { return "C:\\BENCH.BIN"; }

 private:
  std::filesystem::path dir_;
};

// Made on the first call, so a run filtered to the in-memory cases creates no directory and leaves
// the drive table alone.
const BenchFile& benchfile() {
  static const BenchFile file;
  return file;
}

void BM_FileReadOnly(benchmark::State& state) {
  benchfile();
  const auto block = std::make_unique<BYTE[]>(crc16::kStreamBlock);
  for (auto _ : state) {
    std::FILE* f = crt::fopen(BenchFile::path(), "rb");
    // Turns off stdio's own buffer, so data need not pass through a second copy on its way to
    // `block`. It has to come before the first read.
    std::setvbuf(f, nullptr, _IONBF, 0);
    std::size_t total = 0, got;
    while ((got = std::fread(block.get(), 1, crc16::kStreamBlock, f)) > 0) total += got;
    std::fclose(f);
    benchmark::DoNotOptimize(total);
  }
  setbytes(state, kBufferSize);
}

void BM_FileChksumafile(benchmark::State& state) {
  benchfile();
  for (auto _ : state) {
    // The checksum is left in the global gcrc, not returned, so that is what the next line keeps
    // alive.
    chksumafile(BenchFile::path());
    benchmark::DoNotOptimize(gcrc);
  }
  setbytes(state, kBufferSize);
}

void BM_FileDigestafile(benchmark::State& state) {
  benchfile();
  ContentDigest d{};
  for (auto _ : state) {
    digestafile(BenchFile::path(), &d);
    benchmark::DoNotOptimize(d);
  }
  setbytes(state, kBufferSize);
}

}  // namespace

BENCHMARK(BM_TableLoop)->Arg(crc16::kStreamBlock)->Arg(kBufferSize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ByteSum)->Arg(crc16::kStreamBlock)->Arg(kBufferSize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Xxh3_128)->Arg(crc16::kStreamBlock)->Arg(kBufferSize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Arg(crc16::kStreamBlock)->Arg(kBufferSize)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileReadOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileChksumafile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileDigestafile)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // The kernels are known only at run time, so they cannot use the BENCHMARK macro. They must be
  // registered before the run starts, and each carries its kernel's name so that
  // --benchmark_filter can pick it.
  for (const crc16::Kernel& k : crc16::availablekernels())
    benchmark::RegisterBenchmark((std::string("BM_Kernel_") + k.name).c_str(), BM_Kernel, k)
        ->Arg(crc16::kStreamBlock)
        ->Arg(kBufferSize)
        ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the flags it knows; whatever is left is a mistyped option and ends
  // the run with status 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
