// The gesture source: 48-byte records become WM_GESTURENOTIFY and WM_GESTURE messages
// with handles the window reads and closes; the configuration a window sets is logged.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "platform/Gestures.h"
#include "platform/InputDriver.h"

namespace gestures_test {

using namespace PlatformUI;

namespace {

// A control that configures its gestures when asked and logs what it gets.
class TGestureBox : public TCustomControl {
 public:
  explicit TGestureBox(TComponent* Owner) : TCustomControl(Owner) {}
  std::vector<std::string> Log;
  bool CloseZoom = true;      // handles zoom messages itself (closes their handle)
  bool FreeOnRotate = false;  // frees itself in its own message
  void WndProc(TMessage& M) override {
    // This message is answered here and never passed to the inherited WndProc.
    // UnregisterTouchWindow and SetGestureConfig both write to the gesture log, so the order of
    // these two calls is what the first test compares.
    if (M.Msg == WM_GESTURENOTIFY) {
      UnregisterTouchWindow(Handle());
      const TGestureConfig list[] = {{GID_PAN, 23, 8}, {GID_ZOOM, 1, 0}, {GID_ROTATE, 1, 0}};
      SetGestureConfig(Handle(), 0, 3, list, sizeof(TGestureConfig));
      const TPoint p = PointFromParam(M.LParam);
      Log.push_back("notify " + std::to_string(p.X) + "," + std::to_string(p.Y));
      return;
    }
    if (M.Msg == WM_GESTURE) {
      // The message carries only a handle, in the low 32 bits of LParam. The gesture's data has to
      // be fetched through it, and a failed fetch is logged so that it shows up in a test's
      // comparison.
      TGestureInfo g;
      const auto h = HGESTUREINFO(uint32_t(M.LParam));
      if (!GetGestureInfo(h, g)) {
        Log.push_back("no info");
        return;
      }
      Log.push_back("gesture " + std::to_string(g.ID) + " flags " + std::to_string(g.Flags) + " at " +
                    std::to_string(g.X) + "," + std::to_string(g.Y) + " args " + std::to_string(g.Arguments) +
                    (g.Target == Handle() ? " here" : " elsewhere"));
      // Only zoom handles are closed here. Handles of the other gestures stay open on return,
      // which lets the tests check that the feed releases them itself.
      if (g.ID == GID_ZOOM && CloseZoom) { EXPECT_TRUE(CloseGestureInfoHandle(h)); }
      // After the delete, neither members nor the inherited WndProc may be touched, so the log
      // entry is written earlier and the return follows at once. The locals h and g remain valid.
      if (g.ID == GID_ROTATE && FreeOnRotate) delete this;
      return;
    }
    TCustomControl::WndProc(M);
  }
};

// Packs the records back to back: record i starts at byte i * GestureRecordSize, so two records
// take 96 bytes. An empty list gives an empty buffer.
std::vector<uint8_t> Records(const std::vector<TGestureInfo>& List) {
  std::vector<uint8_t> bytes(List.size() * GestureRecordSize);
  for (size_t i = 0; i < List.size(); ++i) GestureInfoToBytes(List[i], bytes.data() + i * GestureRecordSize);
  return bytes;
}

// Size, InstanceID, SequenceID and ExtraArgs keep the defaults of TGestureInfo; a test that needs
// other values sets them afterwards.
TGestureInfo G(uint32_t Id, uint32_t Flags, HWND Target, int16_t X, int16_t Y, uint64_t Args = 0) {
  TGestureInfo g;
  g.ID = Id;
  g.Flags = Flags;
  g.Target = Target;
  g.X = X;
  g.Y = Y;
  g.Arguments = Args;
  return g;
}

// Each test starts with cleared input state and an empty gesture log, and with a box that covers x
// 20 to 100 and y 10 to 70 of its form.
class Gestures : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetInputState();
    ClearGestureLog();
    Form = new TForm(nullptr);
    Form->SetBounds(0, 0, 200, 100);
    Box = new TGestureBox(Form);
    Box->SetBounds(20, 10, 80, 60);
    Box->SetParent(Form);
    Form->HandleNeeded();
  }
  void TearDown() override {
    // The form owns the box and frees it too, unless the box has already deleted itself. Box is
    // therefore never deleted here.
    delete Form;
    ProcessMessages();
    ClearGestureLog();
    ResetInputState();
  }
  TForm* Form = nullptr;
  TGestureBox* Box = nullptr;
};

TEST_F(Gestures, RecordsBecomeMessagesAndTheConfigurationIsLogged) {
  const HWND h = Box->Handle();
  const std::string n = std::to_string(uint32_t(h));
  const std::vector<uint8_t> bytes = Records({
      G(GID_BEGIN, GF_BEGIN, h, 30, 20),
      G(GID_ZOOM, GF_BEGIN, h, 30, 20, 200),
      G(GID_ZOOM, 0, HWND::None, 50, 40, 300),               // found by its location
      G(GID_PAN, GF_INERTIA, h, -5, 32767, 0x0001000200000003ull),  // the full 64 bits
      G(GID_END, GF_END, h, 0, 0),
  });
  // Five records give six log entries, because the opening GID_BEGIN record also brings the notify
  // message. That message is not counted in Delivered, and the later zoom record with GF_BEGIN
  // does not cause another.
  const TGestureFeedResult r = FeedGestureRecords(bytes.data(), bytes.size());
  EXPECT_EQ(r.Error, "");
  EXPECT_EQ(r.Delivered, 5u);
  EXPECT_EQ(Box->Log, (std::vector<std::string>{
                          "notify 30,20",
                          "gesture 1 flags 1 at 30,20 args 0 here",
                          "gesture 3 flags 1 at 30,20 args 200 here",
                          "gesture 3 flags 0 at 50,40 args 300 here",
                          "gesture 4 flags 2 at -5,32767 args 281483566645251 here",
                          "gesture 2 flags 4 at 0,0 args 0 here",
                      }));
  // Handles the window closed and those it left open are all gone.
  EXPECT_EQ(OpenGestureInfoCount(), 0u);
  EXPECT_EQ(GestureLog(), (std::vector<std::string>{"UnregisterTouchWindow " + n,
                                                    "SetGestureConfig " + n + " 4:23:8 3:1:0 5:1:0"}));
  EXPECT_EQ(GetGestureConfig(h), (std::vector<TGestureConfig>{{4, 23, 8}, {3, 1, 0}, {5, 1, 0}}));
  TGestureInfo none;
  EXPECT_FALSE(GetGestureInfo(HGESTUREINFO(12345), none));
  EXPECT_FALSE(CloseGestureInfoHandle(HGESTUREINFO::None));
}

// The record layout, byte by byte, against the fields.
TEST_F(Gestures, RecordLayout) {
  // The values make byte order and sign visible: X = -2 is stored as FE FF, and Y = 513 (0x0201)
  // as 01 02. Bytes 28 to 31 and 44 to 47 are zero filler.
  TGestureInfo g = G(GID_ROTATE, GF_END, HWND(0x11223344), -2, 513, 0x8877665544332211ull);
  g.InstanceID = 0xA1A2A3A4;
  g.SequenceID = 0xB1B2B3B4;
  g.ExtraArgs = 7;
  uint8_t b[48];
  GestureInfoToBytes(g, b);
  const uint8_t want[48] = {48, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 0x44, 0x33, 0x22, 0x11,
                            0xFE, 0xFF, 0x01, 0x02, 0xA4, 0xA3, 0xA2, 0xA1, 0xB4, 0xB3, 0xB2, 0xB1, 0, 0, 0, 0,
                            0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 7, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(b, want, 48), 0);
  const TGestureInfo back = GestureInfoFromBytes(want);
  EXPECT_EQ(std::memcmp(&back, &g, sizeof g), 0);
}

// Bad records stop the feed at the record that names the fault; bad configurations are
// refused without a log line.
TEST_F(Gestures, BadRecordsAndConfigurations) {
  const HWND h = Box->Handle();
  // Only the size field is wrong. The record still fills 48 bytes, so the total of 96 passes the
  // length check and the fault appears at record 2, after record 1 was delivered.
  TGestureInfo shortSize = G(GID_ZOOM, 0, h, 1, 1);
  shortSize.Size = 40;
  struct Case {
    std::vector<uint8_t> Bytes;
    size_t Delivered;
    std::string Error;
  };
  std::vector<uint8_t> partial = Records({G(GID_PAN, 0, h, 1, 1)});
  partial.resize(47);
  // The point 30,20 lies inside the box, yet the record with an unknown target fails: location is
  // consulted only when the target is None. No case has a GID_BEGIN record, so the box never sets
  // a configuration and the log can be checked for emptiness below.
  const Case cases[] = {
      {partial, 0, "the records are 47 bytes, no multiple of 48"},
      {Records({G(GID_PAN, 0, h, 1, 1), shortSize}), 1, "record 2: size 40, not 48"},
      {Records({G(GID_PAN, 0, HWND(0x7FFFFFF0), 30, 20)}), 0, "record 1: no window to take it"},
      {Records({G(GID_PAN, 0, HWND::None, -32768, -32768)}), 0, "record 1: no window to take it"},
      {{}, 0, ""},
  };
  for (const Case& k : cases) {
    const TGestureFeedResult r = FeedGestureRecords(k.Bytes.data(), k.Bytes.size());
    EXPECT_EQ(r.Delivered, k.Delivered) << k.Error;
    EXPECT_EQ(r.Error, k.Error);
  }
  EXPECT_EQ(OpenGestureInfoCount(), 0u);
  // The array really has 65 entries, so the call with a count of 65 stays within it.
  const TGestureConfig one[65] = {{GID_ZOOM, 1, 0}};
  struct Config {
    HWND Wnd;
    uint32_t Reserved, Count, Size;
  };
  // Each entry spoils one argument: the reserved value, a count of 0, a count of 65, an entry size
  // of 16 instead of 12, and an unknown window.
  for (const Config& c : {Config{h, 1, 1, 12}, Config{h, 0, 0, 12}, Config{h, 0, 65, 12}, Config{h, 0, 1, 16},
                          Config{HWND(0x7FFFFFF0), 0, 1, 12}})
    EXPECT_FALSE(SetGestureConfig(c.Wnd, c.Reserved, c.Count, one, c.Size)) << c.Count << " " << c.Size;
  EXPECT_FALSE(SetGestureConfig(h, 0, 1, nullptr, 12));
  EXPECT_FALSE(UnregisterTouchWindow(HWND(0x7FFFFFF0)));
  EXPECT_TRUE(GestureLog().empty());
  EXPECT_TRUE(GetGestureConfig(h).empty());
}

// A window freed in its own gesture message: the rest of the records find no window.
TEST_F(Gestures, WindowFreedInItsOwnMessage) {
  const HWND h = Box->Handle();
  Box->FreeOnRotate = true;
  Box->CloseZoom = false;
  const std::vector<uint8_t> bytes = Records({G(GID_ROTATE, GF_BEGIN, h, 1, 1), G(GID_ROTATE, 0, h, 1, 1)});
  // The first record makes the box delete itself during the feed, so the fixture's pointer is
  // dropped beforehand. The handle value in h stays usable for the checks.
  Box = nullptr;
  const TGestureFeedResult r = FeedGestureRecords(bytes.data(), bytes.size());
  // The first record counts as delivered although its window is gone when the message returns, and
  // its unclosed gesture handle is released all the same.
  EXPECT_EQ(r.Delivered, 1u);
  EXPECT_EQ(r.Error, "record 2: no window to take it");
  EXPECT_EQ(OpenGestureInfoCount(), 0u);
  EXPECT_FALSE(IsWindow(h));
}

}  // namespace

}  // namespace gestures_test
