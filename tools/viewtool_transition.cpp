// viewtool shot PHOTO OUT.png --transition EFFECT --at MS [--from PICTURE] [--size WxH]
//   [--duration D] [--panzoom TYPE] [--zoomlevel Z] [--background RRGGBB]
// The image view mid-transition: the view shows PICTURE (or nothing), the shot before is
// taken, PHOTO is loaded and the transition runs on the virtual clock; MS milliseconds
// later the view's client area (the frame the run drew last) is written as a PNG, and the
// step of that frame and whether the run goes on are printed. EFFECT: 1..31 or a display
// name ("Cross Fade"); pan-zoom (31) follows TYPE (0..45 or a display name such as
// "Zoom in to Center") at zoom level Z, else ends at the visible area.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "imaging/io/IEInit.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/view/iexTransitions.h"
#include "imaging/view/imagingview.h"
#include "platform/Clock.h"
#include "platform/Windows.h"
#include "tools/viewtool_shot.h"
#include "tools/tool_usage.h"

using namespace PlatformUI;

namespace {

bool Number(const std::string& S, long Lo, long Hi, long& Out) {
  long long v = 0;
  if (!toolusage::WholeNumber(S, Lo, Hi, v)) return false;
  Out = long(v);
  return true;
}

bool EffectByName(const std::string& S, TIETransitionType& E) {
  long n = 0;
  if (Number(S, 1, 31, n)) {
    E = TIETransitionType(n);
    return true;
  }
  for (int32_t i = 0; i < 30; ++i)
    if (S == IETransitionEffectNames[i].Name) {
      E = TIETransitionType(i + 1);
      return true;
    }
  return false;
}

bool PanZoomByName(const std::string& S, TIEPanZoomType& T) {
  long n = 0;
  if (Number(S, 0, IEPanZoomTypeCount - 1, n)) {
    T = TIEPanZoomType(n);
    return true;
  }
  for (int32_t i = 0; i < IEPanZoomTypeCount; ++i)
    if (S == IEPanZoomEffectNames[i]) {
      T = TIEPanZoomType(i);
      return true;
    }
  return false;
}

}  // namespace

int ViewShotTransition(const std::vector<std::string>& Args,
                       bool (*WritePNG)(const std::string&, const std::vector<uint32_t>&, int32_t, int32_t)) {
  if (Args.size() < 2) return 2;
  const std::string photo = Args[0], out = Args[1];
  std::string from;
  int32_t W = 640, H = 480;
  long at = -1, duration = 1000, zoomLevel = 20;
  bool haveEffect = false, havePanZoom = false;
  TIETransitionType effect = iettCrossDissolve;
  TIEPanZoomType panZoom = iepzZoomInToCenter;
  TColor background = 0x303030;
  for (size_t i = 2; i < Args.size(); ++i) {
    const std::string& a = Args[i];
    const bool more = i + 1 < Args.size();
    bool ok = more;
    if (!more) ok = false;
    else if (a == "--transition") ok = haveEffect = EffectByName(Args[++i], effect);
    else if (a == "--at") at = long(toolusage::IntArg(a, Args[++i], 0, 100000000));
    else if (a == "--from") from = Args[++i];
    else if (a == "--duration") duration = long(toolusage::IntArg(a, Args[++i], -100000000, 100000000));
    else if (a == "--panzoom") ok = havePanZoom = PanZoomByName(Args[++i], panZoom);
    else if (a == "--zoomlevel") zoomLevel = long(toolusage::IntArg(a, Args[++i], -1000, 1000));
    else if (a == "--size") toolusage::PairArg(a, Args[++i], 'x', "WxH", 1, 16384, W, H);
    else if (a == "--background") {
      const long rgb = long(toolusage::HexColour(a, Args[i + 1]));
      ++i;
      background = TColor(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
    } else {
      ok = false;
    }
    // One line that names the option and the value it was given.
    if (!ok) throw toolusage::EWrongArgument{"shot: bad argument " + (&Args[i] != &a ? a + " " + Args[i] : a)};
  }
  if (!haveEffect || at < 0) throw toolusage::EWrongArgument{"shot: --transition needs EFFECT and --at MS"};

  PlatformClock::UseVirtualClock(true, 1000);
  InitializeImageIOUnit();
  int rc = 0;
  {
    TForm form(nullptr);
    auto* view = PlaceShotView(form, W, H, false);
    view->SetBackground(background);
    ProcessMessages();
    if (!from.empty() && !view->IO()->LoadFromFile(from)) {
      std::cerr << "viewtool shot: cannot load " << from << "\n";
      return 1;
    }
    view->Update();
    ProcessMessages();
    view->PrepareTransition();
    if (!view->IO()->LoadFromFile(photo)) {
      std::cerr << "viewtool shot: cannot load " << photo << "\n";
      return 1;
    }
    view->Update();
    int32_t lastStep = -1;
    view->SetOnTransitionStep([&](TComponent*, int32_t Step) { lastStep = Step; });
    if (effect == iettPanZoom && havePanZoom) view->RunTransition(effect, int32_t(duration), panZoom, int32_t(zoomLevel));
    else view->RunTransition(effect, int32_t(duration));
    for (long t = 0; t < at; t += 10) {
      PlatformClock::AdvanceClock(uint64_t(std::min<long>(10, at - t)));
      PlatformClock::RunDueTimers();
    }
    const bool running = view->TransitionRunning();
    if (!running) {
      // The run is over: the view shows itself again.
      view->Invalidate();
      ProcessMessages();
    }
    std::vector<uint32_t> px;
    int32_t fw = 0, fh = 0;
    if (!CaptureWindow(form.Handle(), px, fw, fh)) {
      std::cerr << "viewtool shot: the form has no surface\n";
      return 1;
    }
    const int32_t cw = view->GetClientWidth(), ch = view->GetClientHeight();
    std::vector<uint32_t> client(size_t(cw) * size_t(ch));
    for (int32_t y = 0; y < ch && y < fh; ++y)
      for (int32_t x = 0; x < cw && x < fw; ++x) client[size_t(y) * cw + x] = px[size_t(y) * fw + x];
    if (!WritePNG(out, client, cw, ch)) {
      rc = 1;  // the cause is said there
    } else {
      std::cout << "transition step " << lastStep << " running " << (running ? 1 : 0) << "\n";
    }
  }
  PlatformClock::UseVirtualClock(false);
  return rc;
}
