// viewtool shot: a picture in an image view on a headless form, zoomed and scrolled as
// asked, with further layers over it; the view's client area is written as a PNG and its
// geometry printed (the view oracle rebuilds the frame from these numbers).
//
//   viewtool shot PHOTO OUT.png [--size WxH] [--zoom Z] [--view X,Y] [--filter F]
//       [--background RRGGBB] [--style S] [--align HV] [--layer F@X,Y[:opts]] [--grid]
//       [--softcrop M] [--wallpaper F[:stretch|:tile]] [--events S] [--version-text]
//       [--mouse MODES] [--at MS]
//   --mouse select,lasso,move,... sets the interaction modes the --events script drives (the
//   frame shows ants, grips and hints); --at MS stops the script once its clock reaches MS,
//   in the middle of a drag. Other forms: --transition EFFECT --at MS
//   (viewtool_transition.cpp), --layers IN.lyr [--flatten] (viewtool_layers.cpp), --objects
//   IN.iev|IN.all|IN.dxf|IMAGE [--dump] (viewtool_objects.cpp, PHOTO "-" for none),
//   --vector --events SCRIPT (viewtool_vect.cpp).
#include "tools/viewtool_shot.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/io/IEInit.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/view/imagingview.h"
#include "platform/InputDriver.h"
#include "platform/Windows.h"
#include "tools/viewtool_layers.h"
#include "tools/viewtool_objects.h"
#include "tools/tool_usage.h"

using namespace PlatformUI;

namespace {

// Takes one shot from the command line to the PNG and the printed numbers. Shot reads all options
// before it builds anything, keeping each --layer in a TLayerArg until its picture is loaded. It
// then fills the view with updates locked, unlocks it, sets zoom and position, plays the event
// script and captures the form. The order matters: a layers file comes after the single layers and
// before the objects, and the handlers that print selection and layer events are set only once the
// view is filled. ViewShot wraps the run and turns standard exceptions into a message and exit
// code 1.
struct TLayerArg {
  std::string File;
  int32_t X = 0, Y = 0;
  int32_t W = 0, H = 0;
  // Transparency and Opacity default to the top of the ranges ParseLayer accepts, 0 to 255 and 0
  // to 1.
  int32_t Transparency = 255;
  double Opacity = 1;
  double Rotate = 0;
  bool Cropped = false, Mask = false, Outer = false;
  double Magnify = 0;  // lens rate; 0: no lens
  bool LensBackground = false, Ellipse = false;
};

bool ParsePair(const std::string& S, char Sep, int32_t& A, int32_t& B) {
  long long a = 0, b = 0;
  // The limits are those of int32_t, so the casts below lose nothing. A and B keep their old
  // values when the text is no pair.
  if (!toolusage::WholeNumberPair(S, Sep, INT32_MIN, INT32_MAX, a, b)) return false;
  A = int32_t(a);
  B = int32_t(b);
  return true;
}

// F@X,Y[:key=value,...] with keys w, h, transparency, opacity, rotate, magnify (the lens
// rate) and the flags crop, mask (the layer bounds the alpha of the layer below it), outer,
// lensbg (the lens shows layer 0 instead of what is painted) and ellipse (a round lens).
bool ParseLayer(const std::string& S, TLayerArg& L) {
  const size_t at = S.rfind('@');
  if (at == std::string::npos) return false;
  L.File = S.substr(0, at);
  std::string rest = S.substr(at + 1), opts;
  // The file name is already cut off, so a colon in it does no harm here; the first colon after
  // the position starts the options.
  if (const size_t c = rest.find(':'); c != std::string::npos) {
    opts = rest.substr(c + 1);
    rest = rest.substr(0, c);
  }
  if (!ParsePair(rest, ',', L.X, L.Y)) return false;
  std::stringstream ss(opts);
  std::string kv;
  // Without options the stream is empty and the loop does not run. An empty entry, as in
  // "w=1,,h=2", matches no key and fails the whole argument.
  while (std::getline(ss, kv, ',')) {
    const size_t eq = kv.find('=');
    // With no '=' the search gives npos, so the key is the whole entry and the value is empty,
    // which is how the flags arrive.
    const std::string k = kv.substr(0, eq), v = eq == std::string::npos ? "" : kv.substr(eq + 1);
    // Values are read whole and in range: "w=1OO" is no width.
    if (k == "w") L.W = int32_t(toolusage::IntArg("--layer w=", v, 0, 65536));
    else if (k == "h") L.H = int32_t(toolusage::IntArg("--layer h=", v, 0, 65536));
    else if (k == "transparency") L.Transparency = int32_t(toolusage::IntArg("--layer transparency=", v, 0, 255));
    else if (k == "opacity") L.Opacity = toolusage::RealArg("--layer opacity=", v, 0, 1);
    else if (k == "rotate") L.Rotate = toolusage::RealArg("--layer rotate=", v, -36000, 36000);
    else if (k == "crop") L.Cropped = true;
    else if (k == "mask") L.Mask = true;
    else if (k == "outer") L.Outer = true;
    else if (k == "magnify") L.Magnify = toolusage::RealArg("--layer magnify=", v, 0.01, 100);
    else if (k == "lensbg") L.LensBackground = true;
    else if (k == "ellipse") L.Ellipse = true;
    else return false;
  }
  return true;
}

// An unknown name returns rfNone just as "none" does, so the caller has to look at Ok to tell them
// apart.
TResampleFilter FilterByName(const std::string& N, bool& Ok) {
  Ok = true;
  if (N == "none") return rfNone;
  if (N == "bilinear") return rfBilinear;
  if (N == "bicubic") return rfBicubic;
  if (N == "triangle") return rfTriangle;
  if (N == "lanczos3") return rfLanczos3;
  if (N == "fastlinear") return rfFastLinear;
  Ok = false;
  return rfNone;
}

// Interaction modes by name, joined with commas.
bool ModesByName(const std::string& S, uint16_t& Modes) {
  static const struct {
    const char* Name;
    uint16_t Mode;
  } names[] = {{"zoom", IEViews::miZoom},           {"scroll", IEViews::miScroll},
               {"select", IEViews::miSelect},       {"polygon", IEViews::miSelectPolygon},
               {"circle", IEViews::miSelectCircle}, {"selectzoom", IEViews::miSelectZoom},
               {"wand", IEViews::miSelectMagicWand}, {"lasso", IEViews::miSelectLasso},
               {"move", IEViews::miMoveLayers},     {"resize", IEViews::miResizeLayers},
               {"rotate", IEViews::miRotateLayers}, {"movingscroll", IEViews::miMovingScroll}};
  // An empty text is valid and gives no modes at all. On an unknown name Modes may already hold
  // the bits of the names before it, so it counts only when the result is true.
  Modes = 0;
  std::stringstream ss(S);
  std::string n;
  while (std::getline(ss, n, ',')) {
    bool found = false;
    for (const auto& e : names)
      if (n == e.Name) {
        Modes |= e.Mode;
        found = true;
      }
    if (!found) return false;
  }
  return true;
}

// Runs the script line by line and stops once its clock steps reach AtMs (-1: the whole
// script), so that the frame shows the interaction in the middle.
void RunEvents(const std::string& Script, TForm& Form, int64_t AtMs) {
  // One driver serves the whole script, so whatever state it keeps carries over from line to line.
  TInputDriver d;
  std::stringstream in(Script);
  std::string line;
  int64_t t = 0;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    std::stringstream ls(line);
    std::string verb;
    ls >> verb;
    std::string number, rest;
    long long ms = 0;
    // A clock step whose number is not whole is left to the input driver, which names it.
    if (AtMs >= 0 && verb == "clock" && ls >> number && !(ls >> rest) &&
        toolusage::WholeNumber(number, 0, INT64_MAX / 4, ms)) {
      // The step that reaches AtMs is shortened to end exactly there. With AtMs 250, "clock 100"
      // runs in full and makes t 100; "clock 200" would reach 300, so only 150 is stepped and the
      // rest of the script is dropped. With AtMs 0 the lines before the first clock step still
      // run.
      if (t + ms >= AtMs) {
        d.Step(uint64_t(std::max<int64_t>(AtMs - t, 0)));
        return;
      }
      // Only the sum is kept here; the driver runs the clock step itself below, like any other
      // line.
      t += ms;
    }
    try {
      d.RunScript(line, &Form);
    } catch (const EScriptError& e) {
      // Each line is handed over as a script of its own, so the line number in the whole script
      // has to come from n.
      throw EScriptError(n, e.what());
    }
  }
}

TIEBackgroundStyle StyleByName(const std::string& N, bool& Ok) {
  static const char* names[] = {"solid",     "horizontal", "vertical", "fdiagonal", "bdiagonal",
                                "cross",     "diagcross",  "chessboard", "diagonals", "cropped",
                                "cropshadow", "gradient",  "softshadow", "photolike"};
  // The index found is cast straight to the enum, so the table must keep the order of
  // TIEBackgroundStyle, and the limit of 14 must follow its length.
  for (int i = 0; i < 14; ++i)
    if (N == names[i]) {
      Ok = true;
      return TIEBackgroundStyle(i);
    }
  Ok = false;
  return iebsSolid;
}

// F[:normal|:stretch|:tile]: the wallpaper picture and how it covers the background.
bool ParseWallPaper(const std::string& S, std::string& File, IEViews::TImagingView::TIEWallPaperStyle& Style) {
  using V = IEViews::TImagingView;
  File = S;
  Style = V::iewoNormal;
  // The text after the last colon has to be a style word. A file name with a colon of its own
  // therefore needs one added: "a:b.png" is refused, "a:b.png:normal" gives "a:b.png".
  const size_t c = S.rfind(':');
  if (c == std::string::npos) return !File.empty();
  const std::string k = S.substr(c + 1);
  File = S.substr(0, c);
  if (k == "stretch") Style = V::iewoStretch;
  else if (k == "tile") Style = V::iewoTile;
  else if (k != "normal") return false;
  // A style without a picture, such as ":tile", is refused here.
  return !File.empty();
}

}  // namespace

namespace {

// Returns 0 when the PNG is written and the numbers printed, 1 when a file or the capture fails,
// and 2 when the photo or the output name is missing.
int Shot(const std::vector<std::string>& Args,
         bool (*WritePNG)(const std::string&, const std::vector<uint32_t>&, int32_t, int32_t)) {
  if (Args.size() < 2) return 2;
  const std::string photo = Args[0], out = Args[1];
  // A vx or vy below 0 means that this coordinate was not asked for.
  int32_t W = 640, H = 480, vx = -1, vy = -1;
  double zoom = 100;
  std::string events;
  int64_t atMs = -1;
  uint16_t mouseModes = 0;
  // Kept apart from mouseModes because an empty --mouse list is a request too: it sets no modes,
  // while leaving the option out keeps the view's own.
  bool mouseSet = false;
  TResampleFilter filter = rfNone;
  TColor background = 0x303030;
  TIEBackgroundStyle style = iebsSolid;
  TIEHAlign ha = iehCenter;
  TIEVAlign va = ievCenter;
  bool grid = false, versionText = false;
  IEViews::TIESoftCropMode soft = IEViews::iesfNone;
  std::vector<TLayerArg> layers;
  std::string layersFile;
  bool flatten = false;
  std::string objectsFile;
  bool dump = false;
  std::string wallpaper;
  IEViews::TImagingView::TIEWallPaperStyle wallpaperStyle = IEViews::TImagingView::iewoNormal;
  for (size_t i = 2; i < Args.size(); ++i) {
    // This reference stays on the option while i moves on to its value, which lets the error below
    // tell whether a value was taken and name both.
    const std::string& a = Args[i];
    // An option that lacks its value matches no branch that needs one and ends in the last else as
    // a bad argument.
    const bool more = i + 1 < Args.size();
    bool ok = true;
    if (a == "--size" && more) toolusage::PairArg(a, Args[++i], 'x', "WxH", 1, 16384, W, H);
    else if (a == "--zoom" && more) zoom = toolusage::RealArg(a, Args[++i], 0.01, 100000);
    else if (a == "--view" && more) toolusage::PairArg(a, Args[++i], ',', "X,Y", INT32_MIN, INT32_MAX, vx, vy);
    else if (a == "--filter" && more) filter = FilterByName(Args[++i], ok);
    else if (a == "--background" && more) {
      const long rgb = long(toolusage::HexColour(a, Args[i + 1]));
      ++i;
      // Swaps red and blue, as TColor has red in the lowest byte: 112233 becomes 0x332211.
      background = TColor(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF));
    } else if (a == "--style" && more) style = StyleByName(Args[++i], ok);
    else if (a == "--align" && more) {
      const std::string v = Args[++i];
      ok = v.size() == 2;
      if (ok) {
        // Letters other than l and r, or t and b in second place, mean centre; only the length of
        // two is checked.
        ha = v[0] == 'l' ? iehLeft : v[0] == 'r' ? iehRight : iehCenter;
        va = v[1] == 't' ? ievTop : v[1] == 'b' ? ievBottom : ievCenter;
      }
    } else if (a == "--layer" && more) {
      TLayerArg l;
      ok = ParseLayer(Args[++i], l);
      layers.push_back(l);
    } else if (a == "--grid") grid = true;
    else if (a == "--softcrop" && more) {
      const std::string v = Args[++i];
      // An unknown word falls to iesfNone, which the next line rejects, so "none" cannot be given
      // as a value either.
      soft = v == "grid" ? IEViews::iesfGrid : v == "add" ? IEViews::iesfAdd : v == "alpha" ? IEViews::iesfAlphaBlend : IEViews::iesfNone;
      ok = soft != IEViews::iesfNone;
    } else if (a == "--events" && more) events = Args[++i];
    else if (a == "--at" && more) atMs = toolusage::IntArg(a, Args[++i], 0, 100000000);
    else if (a == "--mouse" && more) {
      ok = ModesByName(Args[++i], mouseModes);
      mouseSet = true;
    }
    else if (a == "--version-text") versionText = true;
    else if (a == "--wallpaper" && more) ok = ParseWallPaper(Args[++i], wallpaper, wallpaperStyle);
    else if (a == "--layers" && more) layersFile = Args[++i];
    else if (a == "--flatten") flatten = true;
    else if (a == "--objects" && more) objectsFile = Args[++i];
    else if (a == "--dump") dump = true;
    else ok = false;
    // One line that names the option and the value it was given.
    if (!ok) throw toolusage::EWrongArgument{"shot: bad argument " + (i > 0 && &Args[i] != &a ? a + " " + Args[i] : a)};
  }

  InitializeImageIOUnit();
  TForm form(nullptr);
  auto* view = PlaceShotView(form, W, H, true, !objectsFile.empty());
  ProcessMessages();
  int32_t backBuffers = 0;
  // The handlers are set after the first ProcessMessages, so back buffers drawn while the form
  // came up are not in the count.
  view->OnDrawBackBuffer = [&](TObject*) { ++backBuffers; };
  view->OnViewChanging = [](TObject*, int32_t c, double v) { std::cout << "event changing " << c << " " << v << "\n"; };
  view->OnViewChange = [](TObject*, int32_t c) { std::cout << "event change " << c << "\n"; };
  view->OnZoomIn = [](TObject*, double& z) { std::cout << "event zoomin " << z << "\n"; };
  view->OnZoomOut = [](TObject*, double& z) { std::cout << "event zoomout " << z << "\n"; };

  // Held until all pictures, layers and objects are in. Failures in between return without
  // unlocking, as the run ends there.
  view->LockUpdate();
  view->SetBackground(background);
  view->SetBackgroundStyle(style);
  view->SetImageHorizAlignment(ha);
  view->SetImageVertAlignment(va);
  view->SetZoomFilter(filter);
  view->SoftCrop = soft;
  view->SetDisplayGrid(grid);
  view->DrawVersion = versionText;
  // With objects the picture may be "-": none.
  const bool noImage = photo == "-" && !objectsFile.empty();
  // The "-" stands for no picture only together with --objects; otherwise it is tried as a file
  // name.
  if (!noImage && !view->IO()->LoadFromFile(photo)) {
    std::cerr << "viewtool shot: cannot load " << photo << "\n";
    return 1;
  }
  for (const TLayerArg& l : layers) {
    TImagingIO io;
    if (!io.LoadFromFile(l.File)) {
      std::cerr << "viewtool shot: cannot load " << l.File << "\n";
      return 1;
    }
    auto* b = new TIEBitmap();
    // The layer gets a copy, because io and its bitmap are gone at the end of this round.
    b->Assign(io.IEBitmap());
    // A picture that is not 24-bit becomes 8-bit grey for a mask and 24-bit colour otherwise; a
    // 24-bit one stays as it is, even as a mask.
    if (b->PixelFormat() != ie24RGB) b->SetPixelFormat(l.Mask ? ie8g : ie24RGB);
    view->LayersAdd(b, false);
    // The settings below go to the current layer, so this relies on LayersAdd having made the new
    // one current.
    TIELayer* L = view->CurrentLayer();
    L->PosX = l.X;
    L->PosY = l.Y;
    L->ResizedWidth = l.W;
    L->ResizedHeight = l.H;
    L->Transparency = l.Transparency;
    L->Opacity = l.Opacity;
    L->SetRotate(l.Rotate);
    L->Cropped = l.Cropped;
    L->IsMask = l.Mask;
    L->DrawOuter = l.Outer;
    L->Magnify.Enabled = l.Magnify > 0;
    // The lens rate gets 2.0 when no lens is asked for, so the field never holds the 0 of
    // TLayerArg.
    L->Magnify.Rate = l.Magnify > 0 ? l.Magnify : 2.0;
    L->Magnify.Source = l.LensBackground ? iemBackgroundLayer : iemCanvas;
    L->Magnify.Style = l.Ellipse ? iemEllipse : iemRectangle;
    L->VisibleBox = false;
  }
  // Called even without a layers file, since --flatten also merges the layers added by --layer. A
  // layers file replaces those.
  if (!ShotLayers(view, layersFile, flatten)) return 1;
  if (!objectsFile.empty() && !ShotObjects(view, objectsFile, dump, noImage)) return 1;
  if (!wallpaper.empty()) {
    TImagingIO io;
    if (!io.LoadFromFile(wallpaper)) {
      std::cerr << "viewtool shot: cannot load " << wallpaper << "\n";
      return 1;
    }
    view->SetWallPaper(io.IEBitmap());
    view->SetWallPaperStyle(wallpaperStyle);
  }
  view->UnLockUpdate();
  ProcessMessages();
  // Zoom waits until the updates are unlocked and the pending messages handled. At 100, the
  // default here, the view's zoom is left alone.
  if (zoom != 100) view->SetZoom(zoom);
  // Comes after the zoom, so that setting the zoom cannot move the position again. A negative
  // coordinate keeps the present one: "-1,40" scrolls only vertically, to 40.
  if (vx >= 0 || vy >= 0) view->SetViewXY(vx < 0 ? view->ViewX() : vx, vy < 0 ? view->ViewY() : vy);
  ProcessMessages();
  if (mouseSet) view->SetMouseInteract(mouseModes);
  // Set only now, so that filling the view prints no selection or layer events and the output
  // starts with those of the script.
  view->OnSelectionChange = [view](TObject*) {
    std::cout << "event selection " << view->GetSelX1() << " " << view->GetSelY1() << " " << view->GetSelX2() << " "
              << view->GetSelY2() << "\n";
  };
  view->OnLayerNotify = [](TObject*, int32_t L, IEViews::TIELayerEvent E) {
    static const char* names[] = {"selected", "moved",    "resized",       "moving",     "resizing",
                                  "rotating", "rotated",  "beginresizing", "beginmoving"};
    // The events sent during a drag are left out, but their names stay in the table because E
    // indexes it.
    if (E != IEViews::ielMoving && E != IEViews::ielResizing && E != IEViews::ielRotating)
      std::cout << "event layer " << L << " " << names[E] << "\n";
  };
  if (!events.empty()) {
    std::ifstream f(events, std::ios::binary);
    if (!f) {
      std::cerr << "viewtool shot: cannot read " << events << "\n";
      return 1;
    }
    std::stringstream ss;
    ss << f.rdbuf();
    try {
      RunEvents(ss.str(), form, atMs);
    } catch (const EScriptError& e) {
      // Caught here rather than in ViewShot so that the message can name the script file.
      std::cerr << "viewtool shot: " << events << ": " << e.what() << "\n";
      return 1;
    }
  }
  // Asks for a fresh paint, so that the capture shows the state in which the script stopped.
  view->Invalidate();
  ProcessMessages();

  std::vector<uint32_t> px;
  int32_t fw = 0, fh = 0;
  if (!CaptureWindow(form.Handle(), px, fw, fh)) {
    std::cerr << "viewtool shot: the form has no surface\n";
    return 1;
  }
  const TPoint o = view->ClientToScreen(TPoint{0, 0});
  const TPoint fo = form.ClientToScreen(TPoint{0, 0});
  const int32_t cw = view->GetClientWidth(), ch = view->GetClientHeight();
  // The view's client origin measured from the form's, which is where the view's pixels start in
  // the capture.
  const int32_t ox = o.X - fo.X, oy = o.Y - fo.Y;
  // The pixels start at 0, and those that lie outside the captured surface stay so.
  std::vector<uint32_t> client(size_t(cw) * size_t(ch));
  // Copies the view's part out of the form's rows, fw pixels wide. Only the right and bottom ends
  // are tested, so ox and oy must not be negative; PlaceShotView puts the view at 0,0.
  for (int32_t y = 0; y < ch; ++y)
    for (int32_t x = 0; x < cw; ++x)
      if (ox + x < fw && oy + y < fh) client[size_t(y) * cw + x] = px[size_t(oy + y) * fw + ox + x];
  if (!WritePNG(out, client, cw, ch)) return 1;  // the cause is said there
  int32_t o1x, o1y, o2x, o2y, rx, ry;
  view->PaintCoordinates(o1x, o1y, o2x, o2y, rx, ry);
  std::cout << "client " << cw << " " << ch << "\n";
  std::cout << "image " << view->MaxLayerWidth() << " " << view->MaxLayerHeight() << "\n";
  std::cout << "zoom " << view->Zoom() << " " << view->ZoomY() << "\n";
  std::cout << "view " << view->ViewX() << " " << view->ViewY() << "\n";
  std::cout << "offset " << view->OffX() << " " << view->OffY() << "\n";
  std::cout << "paint " << o1x << " " << o1y << " " << o2x << " " << o2y << " " << rx << " " << ry << "\n";
  for (int32_t i = 0; i < view->LayersCount(); ++i) {
    const TIELayerRect& b = view->Layer(i)->ClientAreaBox;
    std::cout << "layer " << i << " box " << b.Left << " " << b.Top << " " << b.Right << " " << b.Bottom << "\n";
  }
  std::cout << "backbuffers " << backBuffers << "\n";
  std::cout << "cursor " << view->CursorId() << "\n";
  // This line is left out when there is no hint, so a reader of the output must not count on a
  // fixed number of lines.
  if (!view->InteractionHint().empty()) std::cout << "hint " << view->InteractionHint() << "\n";
  const IEViews::TIEAnimPoly* sp = view->SelectionPolygon();
  // The number of points comes first, then each as x,y on the same line; with no points the line
  // ends after the count.
  std::cout << "polygon " << sp->Count();
  for (const TIEPoint& q : sp->Points) std::cout << " " << q.x << "," << q.y;
  std::cout << "\n";
  return 0;
}

}  // namespace

// Puts a borderless view over the whole form, with the form as its owner and parent. The handle is
// asked for last, once bounds, parent and scroll bars are set, so that the window comes up with
// them. ScrollBars false removes the bars; true leaves the view's default.
IEViews::TImagingView* PlaceShotView(TForm& Form, int32_t W, int32_t H, bool ScrollBars, bool Objects) {
  Form.Name = "form";
  Form.SetBounds(0, 0, W, H);
  auto* view = MakeShotView(&Form, Objects);
  view->Name = "view";
  view->SetBorderStyle(bsNone);
  view->SetBounds(0, 0, W, H);
  view->SetParent(&Form);
  if (!ScrollBars) view->SetScrollBars(IEViews::ssNone);
  Form.HandleNeeded();
  return view;
}

// What derives from std::exception ends here as one line on standard error and exit code 1;
// anything else passes on to the caller. WritePNG is handed through to Shot, which calls it once
// the frame is cut out.
int ViewShot(const std::vector<std::string>& Args,
             bool (*WritePNG)(const std::string&, const std::vector<uint32_t>&, int32_t, int32_t)) {
  try {
    return Shot(Args, WritePNG);
  } catch (const std::exception& e) {
    std::cerr << "viewtool shot: " << e.what() << "\n";
    return 1;
  }
}
