#include "imaging/core/util/IEThreadPool.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#include "imaging/core/util/IEGlobalSettings.h"

TIEThread::~TIEThread() {
  if (fThread.joinable()) fThread.join();
}

void TIEThread::Start() {
  if (fThread.joinable() || fFinished) return;
  fThread = std::thread([this] {
    try {
      Execute();
    } catch (...) {
      fError = std::current_exception();
    }
  });
}

void TIEThread::WaitFor() {
  if (fThread.joinable()) {
    fThread.join();
    fFinished = true;
  }
}

TIEThreadPool::~TIEThreadPool() {
  try {
    Join();
  } catch (...) {
    // A worker's failure has nobody to report to once the pool goes away.
  }
}

void TIEThreadPool::Add(TIEThread* Thread) {
  if (!Thread) return;
  fThreads.push_back(Thread);
  Thread->Start();
}

void TIEThreadPool::WaitFor() {
  for (TIEThread* t : fThreads) t->WaitFor();
}

void TIEThreadPool::Join() {
  std::exception_ptr first;
  std::vector<TIEThread*> threads = std::move(fThreads);
  fThreads.clear();
  for (TIEThread* t : threads) {
    t->WaitFor();
    if (!first) first = t->Error();
    delete t;
  }
  if (first) std::rethrow_exception(first);
}

namespace {

bool ReadNumber(const std::filesystem::path& p, long long& v) {
  std::ifstream f(p);
  return static_cast<bool>(f >> v);
}

}  // namespace

int32_t CountPhysicalCores(const std::string& SysCpuDir, const std::vector<int32_t>& Only) {
  namespace fs = std::filesystem;
  std::set<std::pair<long long, long long>> cores;
  std::error_code ec;
  fs::directory_iterator it(SysCpuDir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 4 || name.compare(0, 3, "cpu") != 0 ||
        !std::all_of(name.begin() + 3, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    if (!Only.empty()) {
      const long long id = std::strtoll(name.c_str() + 3, nullptr, 10);  // (saturates, never overflows)
      if (std::none_of(Only.begin(), Only.end(), [&](int32_t i) { return i == id; })) continue;
    }
    long long package = 0, core = 0;
    const fs::path topo = it->path() / "topology";
    if (!ReadNumber(topo / "core_id", core)) continue;
    if (!ReadNumber(topo / "physical_package_id", package)) package = 0;
    cores.emplace(package, core);
  }
  return cores.empty() ? 1 : int32_t(std::min<size_t>(cores.size(), 1 << 16));
}

int32_t GetCoresCount() {
  auto& setting = GetIEGlobalSettings().DefaultCoresCount;
  int32_t v = setting.load(std::memory_order_acquire);
  if (v != -1) return v;
  // Every first caller counts; the first to finish stores, the others take its value, so
  // no caller sees a half-made value.
  int32_t counted = CountPhysicalCores("/sys/devices/system/cpu", UsableProcessorIds());
  int32_t expected = -1;
  if (setting.compare_exchange_strong(expected, counted, std::memory_order_acq_rel)) return counted;
  return expected;
}

std::vector<int32_t> UsableProcessorIds() {
  std::vector<int32_t> ids;
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return ids;
  for (int32_t i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) ids.push_back(i);
  return ids;
}

int32_t UsableProcessors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
  return std::max(1, int32_t(std::thread::hardware_concurrency()));
}
