// Reading frame descriptions of the largest size accepted (TIniReader::MaxBytes), next to
// a plain read of the same file.
//
// Two descriptions of just under 1 MiB are generated at start-up and written to a
// temporary folder:
//   keys     - one section of about 50,000 distinct keys (and a repeat of each in
//              other case, which must be passed over);
//   sections - about 50,000 sections of one key each (and a repeat of each section);
//   PlainRead/<shape> - read the file into memory: the peer;
//   IniRead/<shape>   - read the file and TIniReader::Load it, then look up a few names.
// The summary prints both times and their ratio; the goal is a load well under 50 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/IniReader.h"

namespace {

struct TFiles {
  std::string Folder;
  std::string Keys;
  std::string Sections;
};

void WriteFile(const std::string& Name, const std::string& Bytes) {
  FILE* f = std::fopen(Name.c_str(), "wb");
  std::fwrite(Bytes.data(), 1, Bytes.size(), f);
  std::fclose(f);
}

// Fills a text up to (not past) the reader's limit with Make(i) for i = 0, 1, ...
template <class F>
std::string FillUpTo(std::string Text, F Make) {
  for (int i = 0;; ++i) {
    const std::string next = Make(i);
    if (Text.size() + next.size() > TIniReader::MaxBytes) break;
    Text += next;
  }
  return Text;
}

const TFiles& Files() {
  static const TFiles files = [] {
    TFiles f;
    char tmpl[] = "/tmp/pwk-ini-bench-XXXXXX";
    f.Folder = mkdtemp(tmpl);
    f.Keys = f.Folder + "/keys.ini";
    f.Sections = f.Folder + "/sections.ini";
    WriteFile(f.Keys, FillUpTo("[Frame]\r\n", [](int i) {
                const std::string n = std::to_string(i / 2);
                return (i % 2 ? "KEY" : "key") + n + "=v" + n + ".png\r\n";
              }));
    WriteFile(f.Sections, FillUpTo("", [](int i) {
                const std::string n = std::to_string(i / 2);
                return (i % 2 ? "[SECT" : "[sect") + n + "]\r\nl=v" + n + "\r\n";
              }));
    return f;
  }();
  return files;
}

std::string ReadAll(const std::string& Name) {
  std::string b;
  FILE* f = std::fopen(Name.c_str(), "rb");
  char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) b.append(buf, got);
  std::fclose(f);
  return b;
}

void PlainRead(const std::string& Name) {
  std::string b = ReadAll(Name);
  benchmark::DoNotOptimize(b.data());
}

void IniRead(const std::string& Name) {
  TIniReader ini;
  if (!ini.Load(ReadAll(Name))) std::abort();
  benchmark::DoNotOptimize(ini.ReadString("Frame", "key7", ""));
  benchmark::DoNotOptimize(ini.ReadString("SECT7", "L", ""));
}

void BM_PlainRead_Keys(benchmark::State& state) {
  for (auto _ : state) PlainRead(Files().Keys);
}
BENCHMARK(BM_PlainRead_Keys)->Unit(benchmark::kMillisecond);

void BM_IniRead_Keys(benchmark::State& state) {
  for (auto _ : state) IniRead(Files().Keys);
}
BENCHMARK(BM_IniRead_Keys)->Unit(benchmark::kMillisecond);

void BM_PlainRead_Sections(benchmark::State& state) {
  for (auto _ : state) PlainRead(Files().Sections);
}
BENCHMARK(BM_PlainRead_Sections)->Unit(benchmark::kMillisecond);

void BM_IniRead_Sections(benchmark::State& state) {
  for (auto _ : state) IniRead(Files().Sections);
}
BENCHMARK(BM_IniRead_Sections)->Unit(benchmark::kMillisecond);

// Median time of one call of f, in milliseconds, over five rounds.
template <class F>
double Measure(F f) {
  std::vector<double> rounds;
  for (int r = 0; r < 5; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    rounds.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[2];
}

void Summary() {
  std::printf("\nSummary (descriptions of up to %zu bytes):\n", TIniReader::MaxBytes);
  const std::pair<const char*, std::string> shapes[] = {{"keys", Files().Keys}, {"sections", Files().Sections}};
  for (const auto& shape : shapes) {
    const char* what = shape.first;
    const std::string& file = shape.second;
    const double plain = Measure([&] { PlainRead(file); });
    const double ini = Measure([&] { IniRead(file); });
    std::printf("  %-8s: ini %.2f ms, plain read %.2f ms -> ini/plain = %.1fx (goal: ini below 50 ms)\n", what, ini,
                plain, ini / plain);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Summary();
  std::filesystem::remove_all(Files().Folder);
  return 0;
}
