/*
 * Checks the fills and moves of 32-bit words, the processor feature set and the timers. The fill
 * is tested through its registry, so each registered form faces the same cases whichever one the
 * running processor would select. The timing tests use real sleeps and therefore assert loose
 * bounds.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "raster/Raster32.Bindings.h"
#include "raster/Raster32.LowLevel.h"
#include "raster/Raster32.System.h"

namespace low_level_test {

namespace {

TEST(RasterLowLevel, EveryFillLongsFormFillsExactly) {
  TFunctionRegistry* r = FindFunctionRegistry("Raster32_LowLevel bindings");
  ASSERT_EQ(r, &LowLevelRegistry());
  EXPECT_EQ(reinterpret_cast<PCodePointer>(FillLongs), r->FindFunction(LowLevelFID::FillLongs));
  std::vector<TFillLongsProc> forms;
  // Every entry is cast to the fill signature, so this holds only while the registry contains
  // nothing but fills.
  for (int32_t i = 0; i < r->Count(); ++i) forms.push_back(reinterpret_cast<TFillLongsProc>(r->GetItems(i).Proc));
  ASSERT_GE(forms.size(), 2u);
  // Offsets step the start by 4 bytes through the positions within a 16-byte block; the counts sit
  // on and beside 4 and 16 to exercise heads and tails.
  for (auto fill : forms)
    for (size_t offset = 0; offset < 5; ++offset)
      for (int32_t n : {0, 1, 3, 4, 15, 16, 17, 63, 100}) {
        // The furthest write ends at word 104, so at least 36 untouched words remain to reveal an
        // overrun.
        std::vector<uint32_t> buf(140, 0xAAAAAAAA);
        fill(buf.data() + offset, n, 0x12345678);
        for (size_t k = 0; k < buf.size(); ++k) {
          const bool inside = k >= offset && k < offset + static_cast<size_t>(n);
          ASSERT_EQ(buf[k], inside ? 0x12345678u : 0xAAAAAAAAu) << offset << " " << n << " " << k;
        }
      }
  FillLongs(nullptr, 0, 1);  // Count 0 touches nothing
}

TEST(RasterLowLevel, MoveLongsAscending) {
  std::vector<uint32_t> a = {1, 2, 3, 4, 5, 6, 7, 8};
  MoveLongs(a.data() + 2, a.data(), 6);  // source above destination: a plain move
  EXPECT_EQ(a, (std::vector<uint32_t>{3, 4, 5, 6, 7, 8, 7, 8}));
  std::vector<uint32_t> b = {1, 2, 3, 4, 5, 6};
  // Each read sees the word just written. A move that allowed for overlap would give 1,1,2,3,4,5.
  MoveLongs(b.data(), b.data() + 1, 5);  // source below: word by word repeats the first
  EXPECT_EQ(b, (std::vector<uint32_t>{1, 1, 1, 1, 1, 1}));
  MoveLongs(b.data(), b.data(), 6);
  MoveLongs(nullptr, nullptr, 0);
}

TEST(RasterSystem, ProcessorFeatures) {
  const TCPUFeatures f = DetectedCPUFeatures();
  EXPECT_EQ(f, DetectedCPUFeatures());
#if defined(__x86_64__)
  // Every x86-64 processor has these.
  EXPECT_TRUE(CPUIDAvailable());
  EXPECT_TRUE(f.Contains(ciMMX));
  EXPECT_TRUE(f.Contains(ciSSE));
  EXPECT_TRUE(f.Contains(ciSSE2));
  EXPECT_TRUE(f.Contains(ciEMMX));  // any SSE processor
  EXPECT_EQ(f.Contains(ciAVX2), static_cast<bool>(__builtin_cpu_supports("avx2")));
#endif
  for (auto s : {ciMMX, ciEMMX, ciSSE, ciSSE2, ci3DNow, ci3DNowExt, ciAVX2}) EXPECT_EQ(f.Contains(s), CPUHasInstructionSet(s));
  // Bits 0 and 3 are set, so the enumerators' positions are fixed by this value.
  EXPECT_EQ(TCPUFeatures({ciMMX, ciSSE2}).Bits, 0x09);
  EXPECT_TRUE(TCPUFeatures({ciMMX, ciSSE2}).ContainsAll({ciSSE2}));
  EXPECT_FALSE(TCPUFeatures({ciMMX}).ContainsAll({ciMMX, ciSSE}));
  EXPECT_GE(GetProcessorCount(), 1);
}

TEST(RasterSystem, PerfTimerReportsMicroseconds) {
  TPerfTimer t;
  t.Start();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The text counts microseconds, so a sleep of 1 ms must read at least 1000.
  const int64_t us = std::stoll(t.ReadNanoseconds());
  EXPECT_GE(us, 1000);
  EXPECT_LT(us, 1000000);
  const std::string ms = t.ReadMilliseconds();
  ASSERT_GE(ms.size(), 5u);
  EXPECT_EQ(ms[ms.size() - 4], '.');  // three decimals, '.' whatever the locale
  EXPECT_GE(std::stod(ms), 1.0);
  const std::string s = t.ReadSeconds();
  // Holds as long as less than a second has passed since Start.
  EXPECT_EQ(s.substr(0, 2), "0.");
  const uint32_t t0 = GetTickMilliseconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Unsigned subtraction stays right when the counter wraps; 4 rather than 5 allows for the tick's
  // granularity.
  EXPECT_GE(GetTickMilliseconds() - t0, 4u);
  GlobalPerfTimer().Start();
  EXPECT_GE(GlobalPerfTimer().ReadValue(), 0);
}

}  // namespace

}  // namespace low_level_test
