// The image library's stream and encoding speed beside the system's own tools, in one run:
// single-byte reads through the buffered reader beside getc_unlocked on the same file
// (goal: within 1.5x), and Base64 of 100 MB beside coreutils base64 (goal: within 2x).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"

namespace {

// Times two kinds of work against a peer on the same generated files and prints a verdict for each
// pair. main writes the input files first, and the benchmarks find them through the global paths.
// Each benchmark measures its iterations by hand and leaves its mean in gSeconds under a fixed
// key. Compare looks those keys up after the run, so the strings given to Record and to Compare
// must stay identical.
constexpr int64_t kReadBytes = 64ll << 20;
constexpr int64_t kBase64Bytes = 100ll << 20;

std::string gDir;
std::string gReadFile, gBase64File;
std::map<std::string, double> gSeconds;  // by benchmark name, seconds per iteration

// Accepts every byte and keeps none: the destination of the encoders.
class TNullStream : public TStream {
 public:
  int32_t Read(void*, int32_t) override { return 0; }
  // Reports the whole count as written, so the encoder sees a complete write; only the running
  // total is kept.
  int32_t Write(const void*, int32_t count) override {
    Written += count;
    return count;
  }
  // Ignores both arguments and answers with the bytes written so far, so the position never moves
  // back.
  int64_t Seek(int64_t, TSeekOrigin) override { return Written; }
  void SetSize(int64_t) override {}
  int64_t Written = 0;
};

// Fills the file with repeatable pseudo-random bytes. The generator's state carries over from one
// 1 MiB block to the next, and the top byte is taken because the low bits of such a generator
// repeat after short cycles.
void MakeFile(const std::string& name, int64_t size) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  std::string block(1 << 20, '\0');
  uint32_t x = 12345;
  for (int64_t done = 0; done < size; done += int64_t(block.size())) {
    for (auto& c : block) {
      x = x * 1103515245u + 12345u;
      c = char(x >> 24);
    }
    // The last write is cut to what is left: a size of 2.5 MiB would give blocks of 1, 1 and 0.5
    // MiB.
    std::fwrite(block.data(), 1, size_t(std::min<int64_t>(int64_t(block.size()), size - done)), f);
  }
  std::fclose(f);
}

// Stores the mean, so 3 s over 20 iterations becomes 0.15. The library may call a benchmark
// several times while it looks for an iteration count; each call overwrites the entry, and the
// last one stays. With no iterations no entry is made, and Compare then prints nothing for that
// name.
void Record(benchmark::State& state, const std::string& name, double seconds, int64_t n, int64_t bytes) {
  if (n) gSeconds[name] = seconds / double(n);
  state.SetBytesProcessed(n * bytes);
}

void BM_ReadByte_Buffered(benchmark::State& state) {
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    // The clock starts before the file is opened, so opening and setting up the buffer count, as
    // fopen does in the getc_unlocked peer.
    auto t0 = std::chrono::steady_clock::now();
    TIEWideFileStream f(gReadFile, fmOpenRead);
    TIEBufferedReadStream r(f, 65536, true);
    uint32_t sum = 0;
    uint8_t b;
    while (r.Read(&b, 1) == 1) sum += b;
    // Using the sum keeps the compiler from dropping the read loop as dead work.
    benchmark::DoNotOptimize(sum);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
    ++n;
  }
  Record(state, "read_buffered", total, n, kReadBytes);
}

// The same through a TStream reference, as codecs that take any stream call it.
void BM_ReadByte_BufferedVirtual(benchmark::State& state) {
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    TIEWideFileStream f(gReadFile, fmOpenRead);
    TIEBufferedReadStream r(f, 65536, true);
    TStream& s = r;
    // Letting the address escape makes it harder for the compiler to see the concrete type behind
    // the reference and turn the virtual calls into direct ones.
    benchmark::DoNotOptimize(&s);
    uint32_t sum = 0;
    uint8_t b;
    while (s.Read(&b, 1) == 1) sum += b;
    benchmark::DoNotOptimize(sum);
    double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(sec);
    total += sec;
    ++n;
  }
  Record(state, "read_buffered_virtual", total, n, kReadBytes);
}

void BM_ReadByte_GetcUnlocked(benchmark::State& state) {
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    std::FILE* f = std::fopen(gReadFile.c_str(), "rb");
    uint32_t sum = 0;
    // An int, not a byte, so that EOF stays distinct from a data byte of 255.
    int c;
    while ((c = getc_unlocked(f)) != EOF) sum += uint32_t(c);
    std::fclose(f);
    benchmark::DoNotOptimize(sum);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
    ++n;
  }
  Record(state, "read_getc", total, n, kReadBytes);
}

void BM_Base64_Ours(benchmark::State& state) {
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    TIEWideFileStream f(gBase64File, fmOpenRead);
    TNullStream out;
    // Lines of 76 characters, matching -w 76 in the coreutils command, so both sides break lines
    // equally often.
    Base64EncodeStream(f, out, 76);
    benchmark::DoNotOptimize(out.Written);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
    ++n;
  }
  Record(state, "base64_ours", total, n, kBase64Bytes);
}

void BM_Base64_Coreutils(benchmark::State& state) {
  // The measured time includes starting the shell and the process, as well as the encoding.
  const std::string cmd = "/usr/bin/base64 -w 76 " + gBase64File + " > /dev/null";
  double total = 0;
  int64_t n = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("coreutils base64 failed");
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(s);
    total += s;
    ++n;
  }
  Record(state, "base64_coreutils", total, n, kBase64Bytes);
}

// UseManualTime makes the library use the SetIterationTime values; MinTime sets how many seconds
// of them to gather.
BENCHMARK(BM_ReadByte_GetcUnlocked)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadByte_Buffered)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ReadByte_BufferedVirtual)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Base64_Coreutils)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Base64_Ours)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void Compare(const char* what, const char* ours, const char* theirs, const char* theirName, double goal) {
  // A benchmark left out by a command-line filter has no entry, so its comparison is skipped.
  auto o = gSeconds.find(ours), t = gSeconds.find(theirs);
  if (o == gSeconds.end() || t == gSeconds.end() || t->second <= 0) return;
  // Below 1 means ours is faster: 120 ms against 100 ms gives 1.20, which meets a goal of 1.5,
  // while 160 ms gives 1.60 and misses it.
  const double ratio = o->second / t->second;
  std::printf("%-34s ours %8.1f ms  %-14s %8.1f ms  ratio %5.2fx  goal %.1fx  %s\n", what, o->second * 1e3, theirName,
              t->second * 1e3, ratio, goal, ratio <= goal ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  // The process id keeps runs going on at the same time out of each other's folder.
  gDir = (std::filesystem::temp_directory_path() / ("imaging_util_bench." + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(gDir);
  gReadFile = gDir + "/read.bin";
  gBase64File = gDir + "/base64.bin";
  MakeFile(gReadFile, kReadBytes);
  MakeFile(gBase64File, kBase64Bytes);
  // Initialize takes the library's own flags out of argv, so whatever is left over is reported as
  // unrecognized.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\n");
  Compare("1-byte reads, 64 MiB", "read_buffered", "read_getc", "getc_unlocked", 1.5);
  Compare("1-byte reads through TStream&", "read_buffered_virtual", "read_getc", "getc_unlocked", 1.5);
  Compare("Base64 encoding, 100 MiB", "base64_ours", "base64_coreutils", "coreutils", 2.0);
  // Removed only now, since every benchmark iteration reopens its input file.
  std::filesystem::remove_all(gDir);
  return 0;
}
