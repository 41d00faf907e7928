// ISO 8601 reading next to Python's datetime, in the same run.
//
// One million texts are generated deterministically: three quarters carry a zone ("Z" or
// an offset, extended and basic forms, with and without milliseconds), one quarter are
// local times of Europe/Berlin (hours 04 .. 23, away from the daylight changes). The work
// measured is ISO8601ToJava over all texts (ours, through Google Benchmark), and
// datetime.fromisoformat(text).timestamp() over the same texts in /usr/bin/python3 (its
// own loop timed with perf_counter, the process start and file reading excluded; TZ set to
// Europe/Berlin so naive texts are Berlin time). Every Java time is compared with Python's
// result; the summary prints the mismatches and the ratio (goal: at least 5x Python).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "json/JsonTimeZone.h"

namespace {

constexpr int TextCount = 1000000;

const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    t.reserve(TextCount);
    std::mt19937 rng(44);
    auto pick = [&](int a, int b) { return a + int(rng() % unsigned(b - a + 1)); };
    char buf[64];
    for (int k = 0; k < TextCount; ++k) {
      int y = pick(1971, 2099), m = pick(1, 12), d = pick(1, 28), h = pick(4, 23), mi = pick(0, 59), s = pick(0, 59);
      int kind = pick(0, 3);
      bool basic = kind == 1;
      std::string x;
      std::snprintf(buf, sizeof buf, basic ? "%04d%02d%02dT%02d%02d%02d" : "%04d-%02d-%02dT%02d:%02d:%02d", y, m, d, h,
                    mi, s);
      x = buf;
      if (pick(0, 1)) {
        std::snprintf(buf, sizeof buf, ".%03d", pick(0, 999));
        x += buf;
      }
      if (kind == 0) {
        x += "Z";
      } else if (kind != 3) {
        std::snprintf(buf, sizeof buf, basic ? "%c%02d%02d" : "%c%02d:%02d", pick(0, 1) ? '+' : '-', pick(0, 13),
                      pick(0, 3) * 15);
        x += buf;
      }
      t.push_back(x);
    }
    return t;
  }();
  return texts;
}

std::vector<int64_t> g_ours;
double g_oursSeconds = 0;

void BM_ISO8601ToJava(benchmark::State& state) {
  const auto& texts = Texts();
  TJsonTimeZone berlin("Europe/Berlin");
  std::vector<int64_t> out(texts.size());
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    for (size_t k = 0; k < texts.size(); ++k) {
      int64_t j = INT64_MIN;
      if (!berlin.ISO8601ToJava(texts[k], j)) j = INT64_MIN;
      out[k] = j;
    }
    benchmark::DoNotOptimize(out.data());
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (g_oursSeconds == 0 || s < g_oursSeconds) g_oursSeconds = s;
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(texts.size()));
  g_ours = out;
}
BENCHMARK(BM_ISO8601ToJava)->Unit(benchmark::kMillisecond)->MinTime(2.0);

const char* PythonScript = R"PY(
import sys, time
from datetime import datetime
texts = open(sys.argv[1], encoding="ascii").read().split("\n")[:-1]
t0 = time.perf_counter()
res = [round(datetime.fromisoformat(t).timestamp() * 1000) for t in texts]
t1 = time.perf_counter()
sys.stderr.write("%.6f\n" % (t1 - t0))
sys.stdout.write("\n".join(map(str, res)) + "\n")
)PY";

void Summary() {
  const auto& texts = Texts();
  std::string dir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
  std::string in = dir + "/datetime_bench_texts.txt", py = dir + "/datetime_bench.py",
              out = dir + "/datetime_bench_out.txt", err = dir + "/datetime_bench_time.txt";
  FILE* f = std::fopen(in.c_str(), "w");
  for (auto& t : texts) std::fprintf(f, "%s\n", t.c_str());
  std::fclose(f);
  f = std::fopen(py.c_str(), "w");
  std::fputs(PythonScript, f);
  std::fclose(f);
  std::string cmd = "TZ=Europe/Berlin /usr/bin/python3 " + py + " " + in + " >" + out + " 2>" + err;
  if (std::system(cmd.c_str()) != 0) {
    std::printf("python3 failed\n");
    return;
  }
  double pySeconds = 0;
  f = std::fopen(err.c_str(), "r");
  if (!f || std::fscanf(f, "%lf", &pySeconds) != 1) pySeconds = 0;
  if (f) std::fclose(f);
  f = std::fopen(out.c_str(), "r");
  size_t mismatches = 0, k = 0;
  long long v;
  while (f && k < g_ours.size() && std::fscanf(f, "%lld", &v) == 1) {
    if (g_ours[k] != v) {
      if (mismatches < 5) std::printf("mismatch: %s ours %lld python %lld\n", texts[k].c_str(), (long long)g_ours[k], v);
      ++mismatches;
    }
    ++k;
  }
  if (f) std::fclose(f);
  if (k != g_ours.size()) mismatches += g_ours.size() - k;
  std::remove(in.c_str());
  std::remove(py.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  std::printf("\ndatetime_bench: %d ISO texts\n", TextCount);
  std::printf("  ISO8601ToJava (ours):                    %8.1f ms\n", g_oursSeconds * 1000);
  std::printf("  datetime.fromisoformat().timestamp():    %8.1f ms\n", pySeconds * 1000);
  std::printf("  results differing from Python: %zu\n", mismatches);
  if (g_oursSeconds > 0)
    std::printf("  ratio: ours is %.1fx Python (goal: at least 5x) %s\n", pySeconds / g_oursSeconds,
                pySeconds / g_oursSeconds >= 5 ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!g_ours.empty()) Summary();
  return 0;
}
