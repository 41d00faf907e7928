// Reading through the file-access layer: 1,000 files of 4 to 64 KiB, once from a packager
// container ("container|name", the package handler) and once from a folder (plain names,
// the plain-file handler), both through one IFileAccess, in the same run, with 1 and 4
// threads. Each iteration reads every file once, the threads sharing the list; the figures
// are wall-clock times, and bytes/s counts the file contents read.
//
// The summary at the end prints container time / folder time per thread count; the goal is
// at most 1.5x.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "vfs/FileAccessImp.h"
#include "vfs/Packager.h"

namespace {

namespace fs = std::filesystem;

struct TData {
  fs::path Dir;
  std::string Container;
  std::vector<std::string> Names;       // stored names
  std::vector<std::string> PlainNames;  // full local names
  std::vector<std::string> PackNames;   // "container|name"
  int64_t TotalBytes = 0;
  IPtr<TFileAccess> Access;

  TData() {
    char tmpl[] = "/tmp/pwk-fileaccess-bench-XXXXXX";
    Dir = ::mkdtemp(tmpl);
    fs::create_directories(Dir / "files");
    std::mt19937 rng(2024);
    std::vector<char> buf(64 * 1024);
    Container = (Dir / "files.pak").string();
    TPackager p;
    if (!p.CreatePackage(Container)) std::abort();
    for (int i = 0; i < 1000; ++i) {
      size_t size = 4096 + rng() % (60 * 1024 + 1);
      for (size_t k = 0; k < size; ++k) buf[k] = char(rng());
      std::string name = "img" + std::to_string(i) + ".bin";
      std::string plain = (Dir / "files" / name).string();
      {
        TFileStream f(plain, fmCreate);
        f.WriteBuffer(buf.data(), int64_t(size));
      }
      TMemoryStream ms;
      ms.WriteBuffer(buf.data(), int64_t(size));
      if (!p.AddStream(ms, new TPackageFileListItem(name))) std::abort();
      Names.push_back(name);
      PlainNames.push_back(plain);
      PackNames.push_back(Container + "|" + name);
      TotalBytes += int64_t(size);
    }
    if (!p.ClosePackage()) std::abort();
    Access = Make<TFileAccess>();
    Access->AddPackage(Container);
  }
  ~TData() {
    std::error_code ec;
    fs::remove_all(Dir, ec);
  }
};

TData& Data() {
  static TData d;
  return d;
}

int64_t ReadAll(TStream* s) {
  static thread_local std::vector<char> buf(64 * 1024);
  int64_t total = 0;
  int32_t n;
  while ((n = s->Read(buf.data(), int32_t(buf.size()))) > 0) total += n;
  s->Free();
  return total;
}

void ReadFiles(benchmark::State& state, const std::vector<std::string>& names) {
  TData& d = Data();
  const size_t threads = size_t(state.threads());
  const size_t me = size_t(state.thread_index());
  int64_t bytes = 0;
  for (auto _ : state) {
    for (size_t i = me; i < names.size(); i += threads) {
      TStream* s = d.Access->GetFile(names[i], nullptr);
      if (!s) {
        state.SkipWithError("a file did not open");
        return;
      }
      bytes += ReadAll(s);
    }
  }
  state.SetBytesProcessed(bytes);
}

void BM_Folder(benchmark::State& state) { ReadFiles(state, Data().PlainNames); }
void BM_Container(benchmark::State& state) { ReadFiles(state, Data().PackNames); }

BENCHMARK(BM_Folder)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Container)->Threads(1)->Threads(4)->UseRealTime()->Unit(benchmark::kMillisecond);

// Keeps the throughput of every run for the summary (with threads, the time column is per
// thread-iteration, so the summary compares rates).
class TSummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (!r.error_occurred && r.run_type == Run::RT_Iteration)
        if (auto it = r.counters.find("bytes_per_second"); it != r.counters.end())
          Rates[r.run_name.function_name][r.threads] = it->second.value;
  }
  // Bytes per second by benchmark and thread count.
  std::map<std::string, std::map<int64_t, double>> Rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Data();  // the files are made before anything is timed
  TSummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n1,000 files, %.1f MiB, through IFileAccess: container time / folder time (goal <= 1.5x)\n",
              double(Data().TotalBytes) / 1048576.0);
  const double bytes = double(Data().TotalBytes);
  for (int64_t threads : {1, 4}) {
    auto& folder = reporter.Rates["BM_Folder"];
    auto& container = reporter.Rates["BM_Container"];
    if (!folder.count(threads) || !container.count(threads)) continue;
    double f = bytes / folder[threads] * 1000.0, c = bytes / container[threads] * 1000.0;
    std::printf("  %lld thread%s: folder %.2f ms, container %.2f ms for all files, ratio %.2fx %s\n",
                (long long)threads, threads == 1 ? " " : "s", f, c, c / f, c / f <= 1.5 ? "(within goal)" : "(above goal)");
  }
  benchmark::Shutdown();
  return 0;
}
