// Catalogue lookups and catalogue opening, next to the obvious alternative: copying the
// catalogue into a hash map when it opens.
//
// A catalogue of 20000 pairs (ids of 10 to 60 bytes, sorted as the GNU tools write them)
// is generated at start-up and written to a temporary file.
//   Open/mapped      - TMoFile on the file: map it and check every offset and length;
//   Open/hashmap     - read the file and copy every pair into std::unordered_map;
//   Lookup/mapped    - TMoFile::gettext, the binary search in the mapped file;
//   Lookup/hashmap   - the hash map's find plus the copy of the result;
//   Lookup/engine    - TGettextInstance::dgettext: domain lookup, locks, line-break
//                      handling and the search.
// The summary prints the ratios: opening should stay far below the copy (nothing is
// indexed at load time), a lookup within a few times the hash map's.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/Gettext.h"

namespace {

constexpr int kPairs = 20000;

struct TCatalogue {
  std::vector<std::string> Ids;
  std::string Bytes;
  std::string Folder;
  std::string File;
};

void Put32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}

TCatalogue& Catalogue() {
  static TCatalogue c = [] {
    TCatalogue cat;
    std::mt19937 rng(18);
    std::map<std::string, std::string> pairs;
    pairs[""] = "Content-Type: text/plain; charset=UTF-8\n";
    while (int(pairs.size()) < kPairs) {
      int len = 10 + int(rng() % 51);
      std::string id;
      for (int i = 0; i < len; ++i) id += char('a' + rng() % 26);
      pairs[id] = "T:" + id;
    }
    for (const auto& [id, tr] : pairs) cat.Ids.push_back(id);
    uint32_t n = uint32_t(pairs.size());
    std::string b(28 + size_t(n) * 16, '\0');
    Put32(b, 0, 0x950412DE);
    Put32(b, 8, n);
    Put32(b, 12, 28);
    Put32(b, 16, 28 + n * 8);
    uint32_t i = 0;
    for (const auto& [id, tr] : pairs) {
      Put32(b, 28 + i * 8, uint32_t(id.size()));
      Put32(b, 28 + i * 8 + 4, uint32_t(b.size()));
      b += id;
      b += '\0';
      ++i;
    }
    i = 0;
    for (const auto& [id, tr] : pairs) {
      Put32(b, 28 + n * 8 + i * 8, uint32_t(tr.size()));
      Put32(b, 28 + n * 8 + i * 8 + 4, uint32_t(b.size()));
      b += tr;
      b += '\0';
      ++i;
    }
    cat.Bytes = b;
    char tmpl[] = "/tmp/pwk-gettext-bench-XXXXXX";
    cat.Folder = mkdtemp(tmpl);
    std::filesystem::create_directories(cat.Folder + "/xx/LC_MESSAGES");
    cat.File = cat.Folder + "/xx/LC_MESSAGES/bench.mo";
    FILE* f = std::fopen(cat.File.c_str(), "wb");
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
    return cat;
  }();
  return c;
}

std::unordered_map<std::string, std::string> CopyIntoMap(const std::string& file) {
  FILE* f = std::fopen(file.c_str(), "rb");
  std::string b;
  char buf[65536];
  size_t got;
  while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) b.append(buf, got);
  std::fclose(f);
  auto word = [&b](size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
  };
  uint32_t n = word(8), o = word(12), t = word(16);
  std::unordered_map<std::string, std::string> map;
  map.reserve(n);
  for (uint32_t i = 0; i < n; ++i)
    map.emplace(b.substr(word(o + i * 8 + 4), word(o + i * 8)), b.substr(word(t + i * 8 + 4), word(t + i * 8)));
  return map;
}

std::vector<std::string> Queries() {
  std::vector<std::string> q;
  std::mt19937 rng(7);
  const auto& ids = Catalogue().Ids;
  for (int i = 0; i < 4096; ++i) q.push_back(ids[1 + rng() % (ids.size() - 1)]);
  return q;
}

void BM_Open_Mapped(benchmark::State& state) {
  const std::string& file = Catalogue().File;
  for (auto _ : state) {
    TMoFile mo(file);
    benchmark::DoNotOptimize(mo.Count());
  }
}
BENCHMARK(BM_Open_Mapped)->Unit(benchmark::kMicrosecond);

void BM_Open_HashMap(benchmark::State& state) {
  const std::string& file = Catalogue().File;
  for (auto _ : state) {
    auto map = CopyIntoMap(file);
    benchmark::DoNotOptimize(map.size());
  }
}
BENCHMARK(BM_Open_HashMap)->Unit(benchmark::kMicrosecond);

void BM_Lookup_Mapped(benchmark::State& state) {
  TMoFile mo(Catalogue().File);
  std::vector<std::string> q = Queries();
  size_t i = 0;
  bool found = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(mo.gettext(q[i++ & 4095], found));
  }
}
BENCHMARK(BM_Lookup_Mapped);

void BM_Lookup_HashMap(benchmark::State& state) {
  auto map = CopyIntoMap(Catalogue().File);
  std::vector<std::string> q = Queries();
  size_t i = 0;
  for (auto _ : state) {
    auto it = map.find(q[i++ & 4095]);
    std::string r = it == map.end() ? std::string() : it->second;
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Lookup_HashMap);

void BM_Lookup_Engine(benchmark::State& state) {
  TGettextInstance engine;
  engine.bindtextdomain("bench", Catalogue().Folder);
  engine.UseLanguage("xx");
  std::vector<std::string> q = Queries();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(engine.dgettext("bench", q[i++ & 4095]));
  }
}
BENCHMARK(BM_Lookup_Engine);

// Median time of one call of f, in nanoseconds, over a few rounds.
template <class F>
double Measure(F f, int calls) {
  std::vector<double> rounds;
  for (int r = 0; r < 5; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) f(i);
    auto t1 = std::chrono::steady_clock::now();
    rounds.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count() / calls);
  }
  std::sort(rounds.begin(), rounds.end());
  return rounds[2];
}

void Summary() {
  const std::string& file = Catalogue().File;
  std::vector<std::string> q = Queries();
  double openMapped = Measure([&](int) { TMoFile mo(file); benchmark::DoNotOptimize(mo.Count()); }, 20);
  double openMap = Measure([&](int) { auto m = CopyIntoMap(file); benchmark::DoNotOptimize(m.size()); }, 20);
  TMoFile mo(file);
  auto map = CopyIntoMap(file);
  bool found;
  double lookMapped = Measure([&](int i) { benchmark::DoNotOptimize(mo.gettext(q[size_t(i) & 4095], found)); }, 200000);
  double lookMap = Measure(
      [&](int i) {
        auto it = map.find(q[size_t(i) & 4095]);
        std::string r = it->second;
        benchmark::DoNotOptimize(r);
      },
      200000);
  std::printf("\nSummary (%d pairs):\n", kPairs);
  std::printf("  open:   mapped %.0f us, hash-map copy %.0f us  -> mapped/copy = %.2fx (goal: below 0.5x)\n",
              openMapped / 1000, openMap / 1000, openMapped / openMap);
  std::printf("  lookup: mapped %.0f ns, hash map %.0f ns       -> mapped/hash = %.2fx (goal: within 4x)\n",
              lookMapped, lookMap, lookMapped / lookMap);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Summary();
  std::filesystem::remove_all(Catalogue().Folder);
  return 0;
}
