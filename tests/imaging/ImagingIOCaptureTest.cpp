// Screen capture from the virtual desktop, judged by pixel probes.
#include <gtest/gtest.h>

#include <cstdlib>

#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOCapture.h"
#include "imaging/io/imagingio.h"
#include "platform/VirtualDesktop.h"

namespace imaging_io_capture_test {

namespace {

// Paints a 64x48 desktop whose colour encodes each pixel's position, captures it into a
// TImagingIO, and compares single pixels with the colour computed for their desktop coordinates.
// An offset error in a capture therefore shows up as a wrong colour. Blue is fixed at 0x40, so no
// desktop pixel can pass for the pointer's black or white. The fixture resets the foreground
// window around each test, since a test registers a window local to its own body.
uint32_t Pattern(int32_t x, int32_t y) { return uint32_t(x * 3) << 16 | uint32_t(y * 5) << 8 | 0x40; }

// Rows hold blue, green, red; the result is packed as 0xRRGGBB to match Pattern.
uint32_t At(TIEBitmap& b, int x, int y) {
  const uint8_t* p = b.ScanLine(y) + 3 * x;
  return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

struct ImagingIOCapture : ::testing::Test {
  void SetUp() override {
    setenv("DN_SCREEN_SIZE", "64x48", 1);
    VirtualDesktop::Paint(&Pattern);
    VirtualDesktop::SetForegroundWindow(nullptr);
    VirtualDesktop::SetCursorPos(10, 10);
  }
  void TearDown() override {
    VirtualDesktop::SetForegroundWindow(nullptr);
    unsetenv("DN_SCREEN_SIZE");
  }
};

}  // namespace

TEST_F(ImagingIOCapture, CapturesScreenAndPointer) {
  // A cursor of -1 leaves the pointer out; 0 and 7 both draw the arrow.
  struct Case {
    TIECSSource source;
    int32_t cursor;
    bool arrow;
  } cases[] = {{iecsScreen, -1, false}, {iecsScreen, 0, true}, {iecsPrimary, 7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.source) * 100 + c.cursor);
    TImagingIO io;
    CaptureFromScreen(io, c.source, c.cursor);
    TIEBitmap& b = *io.IEBitmap();
    ASSERT_EQ(b.Width(), 64);
    ASSERT_EQ(b.Height(), 48);
    EXPECT_EQ(At(b, 40, 30), Pattern(40, 30));
    EXPECT_EQ(At(b, 10, 10), c.arrow ? 0u : Pattern(10, 10));          // the arrow's outline
    EXPECT_EQ(At(b, 11, 12), c.arrow ? 0xFFFFFFu : Pattern(11, 12));   // its white body
    EXPECT_EQ(io.Params().DpiX(), GetIEGlobalSettings().SystemDPIX);
  }
}

TEST_F(ImagingIOCapture, CapturesForegroundWindow) {
  // A maximised window whose frame starts at (-8, -8): taken from (8, 8) of its context.
  TDesktopWindow w;
  // The frame is 64x48; dropping 8 pixels on every side leaves 48x32, with its origin at desktop
  // (0, 0).
  w.Frame = {-8, -8, 56, 40};
  w.Client = {0, 0, 48, 32};
  w.Maximised = true;
  VirtualDesktop::SetForegroundWindow(&w);
  TImagingIO io;
  CaptureFromScreen(io, iecsForegroundWindow, -1);
  EXPECT_EQ(io.IEBitmap()->Width(), 48);
  EXPECT_EQ(io.IEBitmap()->Height(), 32);
  EXPECT_EQ(At(*io.IEBitmap(), 0, 0), Pattern(0, 0));
  EXPECT_EQ(At(*io.IEBitmap(), 20, 7), Pattern(20, 7));

  w.Frame = {4, 5, 34, 25};
  w.Client = {6, 9, 32, 23};
  w.Maximised = false;
  VirtualDesktop::SetForegroundWindow(&w);
  CaptureFromScreen(io, iecsForegroundWindow, -1);
  EXPECT_EQ(io.IEBitmap()->Width(), 30);
  // Not maximised, so the whole frame is taken: width 34 - 4 = 30, and (3, 2) lies at desktop (4 +
  // 3, 5 + 2).
  EXPECT_EQ(At(*io.IEBitmap(), 3, 2), Pattern(7, 7));
  CaptureFromScreen(io, iecsForegroundWindowClient, 0);
  EXPECT_EQ(io.IEBitmap()->Width(), 26);
  EXPECT_EQ(io.IEBitmap()->Height(), 14);
  // Client origin (6, 9) plus (20, 10) gives (26, 19).
  EXPECT_EQ(At(*io.IEBitmap(), 20, 10), Pattern(26, 19));
  EXPECT_EQ(At(*io.IEBitmap(), 4, 1), 0u);  // the arrow's tip at the pointer (10, 10)
}

TEST_F(ImagingIOCapture, NoForegroundWindowLeavesTheBitmap) {
  TImagingIO io;
  // A size no capture here would produce, so an untouched bitmap is recognisable.
  io.IEBitmap()->Allocate(3, 2, ie24RGB);
  int finished = 0;
  io.OnFinishWork = [&](TObject*) { ++finished; };
  CaptureFromScreen(io, iecsForegroundWindow, 0);
  CaptureFromScreen(io, iecsForegroundWindowClient, 0);
  EXPECT_EQ(io.IEBitmap()->Width(), 3);
  EXPECT_EQ(io.IEBitmap()->Height(), 2);
  // OnFinishWork fires once per call even when nothing is captured.
  EXPECT_EQ(finished, 2);
}

}  // namespace imaging_io_capture_test
