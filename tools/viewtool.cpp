// viewtool: the headless windows and controls on the command line.
//
//   viewtool gallery OUT.png   paints the window canvas's pen modes, dotted pens, hatch
//                              brushes, sunken edge and a font metrics sheet into a form and
//                              writes the form's pixels; prints where each sample lies
//                              (the gallery oracle reads these lines)
//   viewtool vectors OUT.png [--aliased]
//                              draws the vector object gallery (viewtool_vectors.cpp)
//   viewtool shot PHOTO OUT.png [--size WxH] [--zoom Z] [--view X,Y] [--filter F]
//                              [--background RRGGBB] [--style S] [--align HV]
//                              [--layer F@X,Y[:opts]] [--grid] [--softcrop M] [--events S]
//                              [--version-text] [--mouse MODES] [--at MS]
//                              [--layers IN.lyr] [--flatten] [--wallpaper F[:stretch|:tile]]
//                              [--objects IN.iev|IN.all|IN.dxf|IMAGE [--dump]]
//                              shows the picture in an image view and writes its client
//                              area; prints the view's geometry (viewtool_shot.cpp)
//                              --objects draws vector objects over the picture (PHOTO "-":
//                              none), an image file giving its annotation; --dump prints
//                              them (viewtool_objects.cpp)
//   viewtool shot PHOTO OUT.png --transition EFFECT --at MS [--from PICTURE] [...]: the view
//                              mid-transition on the virtual clock (viewtool_transition.cpp)
//   viewtool shot --vector --events SCRIPT OUT.png [--size WxH]
//                              a vector view replays a drawing script; prints objects and
//                              events (viewtool_vect.cpp)
//   viewtool dxf IN.dxf OUT.png [W H]
//                              draws a DXF drawing's lines, circles and arcs (viewtool_dxf.cpp)
//   viewtool events SCRIPT     replays the input script on a form with a view, a panel and
//                              an image, printing each control's messages
//   viewtool textc OUT.png [--text TEXT] [--script FILE] [--size W H]
//                              a text control (DejaVu Sans, 20 pixels) holding TEXT, edited
//                              by the input script (its control is named "memo"), painted
//                              into OUT.png; prints the text, caret and selection
//   viewtool steps "STEP; ..." a real view driven step by step: layers, selection, loads and
//                              saves of layers files and states, print preview, post frames;
//                              prints the view after each step (viewtool_steps.cpp)
//   viewtool gestures RECORDS  delivers a file of 48-byte gesture records to a form with a
//                              view that configures pan, zoom and rotate when notified;
//                              prints each message with its record, then the gesture log
//
// Exit code 0 on success, 1 on failure, 2 on wrong usage.
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "framework/SaveFile.h"
#include "platform/Clock.h"
#include "platform/Controls.h"
#include "platform/Fonts.h"
#include "platform/Gestures.h"
#include "platform/InputDriver.h"
#include "platform/WindowCanvas.h"
#include "platform/Windows.h"
#include "tools/viewtool_shot.h"
#include "tools/tool_usage.h"

// As ViewShot with --transition EFFECT --at MS: the view mid-run (viewtool_transition.cpp).
int ViewShotTransition(const std::vector<std::string>& Args,
                       bool (*WritePNG)(const std::string&, const std::vector<uint32_t>&, int32_t, int32_t));

using namespace PlatformUI;

// viewtool_textc.cpp: the text control after a script, its form's pixels (0, or 1 and 2 as
// main returns them).
int TextControlShot(int argc, char** argv, std::vector<uint32_t>& Pixels, int32_t& Width, int32_t& Height);
// viewtool_vect.cpp: shot --vector --events SCRIPT OUT.png: a vector view replays drawing.
int VectorShot(const std::vector<std::string>& Args,
               bool (*WritePNG)(const std::string&, const std::vector<uint32_t>&, int32_t, int32_t));

namespace {

void Put32(std::string& S, uint32_t V) {
  for (int i = 3; i >= 0; --i) S.push_back(char((V >> (8 * i)) & 0xFF));
}

void Chunk(std::string& Out, const char* Type, const std::string& Data) {
  Put32(Out, uint32_t(Data.size()));
  std::string body(Type, 4);
  body += Data;
  Out += body;
  Put32(Out, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
}

// An 8-bit RGB PNG of 0x00RRGGBB pixels. A failure is said here, in one line with its
// cause ("viewtool: cannot write FILE: ..."): callers only pass the result on.
bool WritePNG(const std::string& File, const std::vector<uint32_t>& Pixels, int32_t W, int32_t H) {
  std::string raw;
  raw.reserve(size_t(H) * (size_t(W) * 3 + 1));
  for (int32_t y = 0; y < H; ++y) {
    raw.push_back(0);
    for (int32_t x = 0; x < W; ++x) {
      const uint32_t p = Pixels[size_t(y) * W + x];
      raw.push_back(char((p >> 16) & 0xFF));
      raw.push_back(char((p >> 8) & 0xFF));
      raw.push_back(char(p & 0xFF));
    }
  }
  uLongf size = compressBound(uLong(raw.size()));
  std::string z(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()),
                6) != Z_OK) {
    std::cerr << "viewtool: cannot write " << File << ": the pixels did not compress\n";
    return false;
  }
  z.resize(size);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string ihdr;
  Put32(ihdr, uint32_t(W));
  Put32(ihdr, uint32_t(H));
  ihdr += std::string("\x08\x02\x00\x00\x00", 5);
  Chunk(png, "IHDR", ihdr);
  Chunk(png, "IDAT", z);
  Chunk(png, "IEND", "");
  // Written beside File, which it replaces only whole; the cause of a failure is printed.
  try {
    TSaveFile::Save(File, [&](TStream& f) { f.WriteBuffer(png.data(), int64_t(png.size())); });
  } catch (const std::exception& e) {
    std::cerr << "viewtool: cannot write " << File << ": " << e.what() << "\n";
    return false;
  }
  return true;
}

// Gallery layout, in the form's pixels (the form has no frame, the canvas control sits at
// the form's origin). The printed colours are RRGGBB.
constexpr int32_t GalleryW = 640, GalleryH = 420;

void PaintGallery(TCustomControl* C, std::ostream& Out) {
  const HDC dc = C->Canvas().Handle();
  TWindowCanvas wc(dc);
  // A background gradient, so the pen modes have varied pixels to work on.
  PlatformCanvas::GradientFill(dc, PlatformCanvas::TClip{0, 0, GalleryW, 140}, 0x203040, 0xE0C0A0, false);
  PlatformCanvas::FillRect(dc, PlatformCanvas::TClip{0, 140, GalleryW, GalleryH}, 0xFFFFFF);

  // Pen modes over the gradient: xor twice (restored), xor once, not once, not twice,
  // each beside an untouched copy of the same columns.
  struct TMode {
    const char* Name;
    TPenMode Mode;
    int Times;
  } modes[] = {{"xor2", pmXor, 2}, {"xor1", pmXor, 1}, {"not1", pmNot, 1}, {"not2", pmNot, 2}};
  int32_t x0 = 10;
  for (const TMode& m : modes) {
    // Filled by horizontal lines of the pen, each pixel once per pass.
    const PlatformCanvas::TClip r{x0, 10, x0 + 60, 60};
    wc.PenMode = m.Mode;
    wc.PenStyle = psSolid;
    wc.PenColor = 0x3366CC;
    for (int t = 0; t < m.Times; ++t)
      for (int32_t y = r.Top; y < r.Bottom; ++y) {
        wc.MoveTo(r.Left, y);
        wc.LineTo(r.Right, y);
      }
    Out << "mode " << m.Name << " " << r.Left << " " << r.Top << " " << r.Right << " " << r.Bottom << " pen CC6633"
        << "\n";
    x0 += 70;
  }
  Out << "gradient 0 0 " << GalleryW << " 140\n";
  wc.PenMode = pmCopy;

  // Dotted lines: horizontal, vertical, diagonal, steep.
  struct TLine {
    int32_t X0, Y0, X1, Y1;
  } lines[] = {{300, 20, 420, 20}, {300, 30, 300, 120}, {320, 30, 400, 110}, {430, 30, 450, 130}};
  wc.PenStyle = psDot;
  wc.PenColor = 0x0000FF;
  for (const TLine& l : lines) {
    wc.MoveTo(l.X0, l.Y0);
    wc.LineTo(l.X1, l.Y1);
    Out << "dotted " << l.X0 << " " << l.Y0 << " " << l.X1 << " " << l.Y1 << " pen FF0000\n";
  }
  wc.PenStyle = psSolid;

  // The six hatches, origin at each swatch's top-left corner; then one with a shifted
  // origin.
  struct THatch {
    const char* Name;
    TBrushStyle Style;
  } hatches[] = {{"horizontal", bsHorizontal}, {"vertical", bsVertical}, {"fdiagonal", bsFDiagonal},
                 {"bdiagonal", bsBDiagonal},   {"cross", bsCross},       {"diagcross", bsDiagCross}};
  x0 = 10;
  for (const THatch& h : hatches) {
    const PlatformCanvas::TClip r{x0, 150, x0 + 64, 214};
    wc.BrushStyle = h.Style;
    wc.BrushColor = 0x008000;
    wc.BkColor = 0xF0F0F0;
    wc.BkOpaque = true;
    wc.BrushOriginX = r.Left;
    wc.BrushOriginY = r.Top;
    wc.FillRect(r);
    Out << "hatch " << h.Name << " " << r.Left << " " << r.Top << " " << r.Right << " " << r.Bottom << " origin "
        << r.Left << " " << r.Top << " fg 008000 bg F0F0F0\n";
    x0 += 74;
  }
  {
    const PlatformCanvas::TClip r{460, 150, 524, 214};
    wc.BrushStyle = bsDiagCross;
    wc.BrushOriginX = r.Left + 3;
    wc.BrushOriginY = r.Top + 5;
    wc.FillRect(r);
    Out << "hatch diagcross " << r.Left << " " << r.Top << " " << r.Right << " " << r.Bottom << " origin " << r.Left + 3
        << " " << r.Top + 5 << " fg 008000 bg F0F0F0\n";
  }
  wc.BrushStyle = bsSolid;
  wc.DrawSunkenEdge(PlatformCanvas::TClip{540, 150, 630, 214});
  Out << "sunken 540 150 630 214\n";

  // The font metrics sheet: DejaVu Sans at several em sizes, each line's cell outlined.
  int32_t y = 230;
  for (int32_t em : {9, 12, 16, 24, 33}) {
    PlatformFonts::TLogFont lf;
    lf.FaceName = "DejaVu Sans";
    lf.Height = -em;
    lf.Quality = PlatformFonts::fqAntialiased;
    const PlatformFonts::HFONT font = PlatformFonts::CreateFontIndirect(lf);
    PlatformFonts::TTextMetrics tm;
    if (!PlatformFonts::GetTextMetrics(font, tm)) continue;
    PlatformCanvas::SelectFont(dc, font);
    PlatformCanvas::SetTextColor(dc, 0x000000);
    PlatformCanvas::SetBkMode(dc, PlatformCanvas::TRANSPARENT);
    const std::string text = "Hg " + std::to_string(em) + " px: cell " + std::to_string(tm.Height) + ", leading " +
                             std::to_string(tm.InternalLeading);
    const std::u32string u = PlatformFonts::DecodeUtf8(text);
    PlatformCanvas::ExtTextOut(dc, 20, y, nullptr, u);
    int32_t tw = 0, th = 0;
    PlatformCanvas::GetTextExtent(dc, u, tw, th);
    wc.PenStyle = psDot;
    wc.PenColor = 0xC0C0C0;
    wc.FrameRect(PlatformCanvas::TClip{18, y, 22 + tw, y + tm.Height});
    wc.PenStyle = psSolid;
    wc.PenColor = 0x0000C0;
    wc.MoveTo(10, y + tm.InternalLeading);  // where the em square starts
    wc.LineTo(16, y + tm.InternalLeading);
    Out << "font " << em << " height " << tm.Height << " ascent " << tm.Ascent << " descent " << tm.Descent
        << " leading " << tm.InternalLeading << " file " << tm.FileName << "\n";
    y += tm.Height + 6;
  }
}

int Gallery(const std::string& OutFile) {
  TForm form(nullptr);
  form.SetBounds(0, 0, GalleryW, GalleryH);
  auto* canvas = new TCustomControl(&form);
  canvas->SetBounds(0, 0, GalleryW, GalleryH);
  canvas->SetParent(&form);
  std::ostringstream layout;
  canvas->OnPaint = [&](TCustomControl* c) { PaintGallery(c, layout); };
  form.HandleNeeded();
  ProcessMessages();
  std::vector<uint32_t> px;
  int32_t w = 0, h = 0;
  if (!CaptureWindow(form.Handle(), px, w, h)) {
    std::cerr << "viewtool: the form has no surface\n";
    return 1;
  }
  if (!WritePNG(OutFile, px, w, h)) return 1;
  std::cout << layout.str();
  return 0;
}

std::string ControlName(HWND Wnd) {
  TWinControl* c = TWinControl::FindControl(Wnd);
  if (c) return c->Name;
  std::string name = "#";
  return name += std::to_string(uint32_t(Wnd));
}

int Events(const std::string& ScriptFile) {
  std::ifstream f(ScriptFile, std::ios::binary);
  if (!f) {
    std::cerr << "viewtool: cannot read " << ScriptFile << "\n";
    return 1;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  PlatformClock::UseVirtualClock(true, 1000);
  TForm form(nullptr);
  form.Name = "form";
  form.SetBounds(0, 0, 320, 240);
  auto* view = new TCustomControl(&form);
  view->Name = "view";
  view->SetBounds(10, 10, 150, 100);
  view->SetParent(&form);
  auto* panel = new TCustomControl(&form);
  panel->Name = "panel";
  panel->SetBounds(170, 10, 140, 100);
  panel->SetParent(&form);
  auto* image = new TImage(&form);
  image->Name = "image";
  image->SetBounds(10, 120, 64, 64);
  image->SetParent(&form);
  // The image has no window: its events are printed as it receives them.
  image->OnMouseDown = [](TComponent*, TMouseButton b, TShiftState s, int32_t x, int32_t y) {
    std::cout << "image mouse down " << int(b) << ((s & ssDouble) ? " double " : " ") << x << "," << y << "\n";
  };
  image->OnMouseUp = [](TComponent*, TMouseButton b, TShiftState, int32_t x, int32_t y) {
    std::cout << "image mouse up " << int(b) << " " << x << "," << y << "\n";
  };
  image->OnMouseEnter = [](TComponent*) { std::cout << "image CM_MOUSEENTER\n"; };
  image->OnMouseLeave = [](TComponent*) { std::cout << "image CM_MOUSELEAVE\n"; };
  image->OnClick = [](TComponent*) { std::cout << "image click\n"; };
  for (TWinControl* c : {static_cast<TWinControl*>(&form), static_cast<TWinControl*>(view), static_cast<TWinControl*>(panel)}) {
    c->OnMouseEnter = [c](TComponent*) { std::cout << c->Name << " CM_MOUSEENTER\n"; };
    c->OnMouseLeave = [c](TComponent*) { std::cout << c->Name << " CM_MOUSELEAVE\n"; };
  }
  form.HandleNeeded();
  ProcessMessages();
  SetMessageSpy([](HWND Wnd, uint32_t Msg, WPARAM W, LPARAM L) {
    std::cout << ControlName(Wnd) << " " << MessageName(Msg);
    if ((Msg >= WM_MOUSEMOVE && Msg <= WM_MBUTTONDBLCLK) || Msg == WM_MOUSEWHEEL) {
      const TPoint p = PointFromParam(L);
      std::cout << " " << p.X << "," << p.Y;
      if (Msg == WM_MOUSEWHEEL) std::cout << " delta " << int16_t(uint16_t((W >> 16) & 0xFFFF));
    } else if (Msg == WM_SIZE) {
      std::cout << " " << (L & 0xFFFF) << "x" << ((L >> 16) & 0xFFFF);
    } else if (Msg == WM_KEYDOWN || Msg == WM_KEYUP || Msg == WM_CHAR || Msg == WM_TIMER) {
      std::cout << " " << W;
    }
    std::cout << "\n";
  });
  int rc = 0;
  try {
    TInputDriver d;
    d.RunScript(ss.str(), &form);
  } catch (const EScriptError& e) {
    std::cerr << "viewtool: " << ScriptFile << ": " << e.what() << "\n";
    rc = 1;
  }
  SetMessageSpy(nullptr);
  return rc;
}

int TextControl(int argc, char** argv) {
  std::vector<uint32_t> px;
  int32_t w = 0, h = 0;
  const int rc = TextControlShot(argc, argv, px, w, h);
  if (rc != 0) return rc;
  if (!WritePNG(argv[2], px, w, h)) return 1;
  return 0;
}

// A view that asks for pan, zoom and rotate when a gesture begins and prints what it gets.
class TGestureView : public TCustomControl {
 public:
  explicit TGestureView(TComponent* Owner) : TCustomControl(Owner) {}
  void WndProc(TMessage& M) override {
    if (M.Msg == WM_GESTURENOTIFY) {
      const TPoint p = PointFromParam(M.LParam);
      std::cout << Name << " WM_GESTURENOTIFY " << p.X << "," << p.Y << "\n";
      UnregisterTouchWindow(Handle());
      const TGestureConfig list[] = {{GID_PAN, 23, 8}, {GID_ZOOM, 1, 0}, {GID_ROTATE, 1, 0}};
      SetGestureConfig(Handle(), 0, 3, list, sizeof(TGestureConfig));
      return;
    }
    if (M.Msg == WM_GESTURE) {
      TGestureInfo g;
      if (!GetGestureInfo(HGESTUREINFO(uint32_t(M.LParam)), g)) {
        std::cout << Name << " WM_GESTURE without information\n";
        return;
      }
      std::cout << Name << " WM_GESTURE id " << g.ID << " flags " << g.Flags << " at " << g.X << "," << g.Y
                << " instance " << g.InstanceID << " sequence " << g.SequenceID << " arguments " << g.Arguments
                << " extra " << g.ExtraArgs << "\n";
      CloseGestureInfoHandle(HGESTUREINFO(uint32_t(M.LParam)));
      return;
    }
    TCustomControl::WndProc(M);
  }
};

int Gestures(const std::string& RecordsFile) {
  std::ifstream f(RecordsFile, std::ios::binary);
  if (!f) {
    std::cerr << "viewtool: cannot read " << RecordsFile << "\n";
    return 1;
  }
  const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  TForm form(nullptr);
  form.Name = "form";
  form.SetBounds(0, 0, 320, 240);
  auto* view = new TGestureView(&form);
  view->Name = "view";
  view->SetBounds(10, 10, 150, 100);
  view->SetParent(&form);
  form.HandleNeeded();
  ProcessMessages();
  ClearGestureLog();
  const TGestureFeedResult r = FeedGestureRecords(bytes.data(), bytes.size());
  for (std::string line : GestureLog()) {
    // Window handles are numbers of this run: the control's name says more.
    const size_t sp = line.find(' '), end = line.find(' ', sp + 1);
    const std::string num = line.substr(sp + 1, end == std::string::npos ? std::string::npos : end - sp - 1);
    line.replace(sp + 1, num.size(), ControlName(HWND(uint32_t(std::stoul(num)))));
    std::cout << line << "\n";
  }
  if (!r.Error.empty()) {
    std::cerr << "viewtool: " << RecordsFile << ": " << r.Error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

bool WriteViewtoolPNG(const std::string& File, const std::vector<uint32_t>& Pixels, int32_t W, int32_t H) {
  return WritePNG(File, Pixels, W, H);
}
int VectorsGallery(const std::string& OutFile, bool Aliased);
int ViewSteps(const std::string& Script,
              bool (*WritePNG)(const std::string&, const std::vector<uint32_t>&, int32_t, int32_t));
int DxfDrawing(const std::string& InFile, const std::string& OutFile, int32_t W, int32_t H);

const char kViewtoolUsage[] =
    "usage: viewtool gallery OUT.png | viewtool vectors OUT.png [--aliased] | viewtool events SCRIPT | viewtool textc OUT.png [...] |\n"
    "       viewtool gestures RECORDS | viewtool shot PHOTO OUT.png [options] |\n"
    "       viewtool dxf IN.dxf OUT.png [W H] | viewtool steps \"STEP; STEP; ...\"\n";

static int Main(int argc, char** argv) {
  if (toolusage::HelpAsked(argc, argv)) return toolusage::Help(kViewtoolUsage);
  if ((argc == 3 || (argc == 4 && std::strcmp(argv[3], "--aliased") == 0)) && std::strcmp(argv[1], "vectors") == 0)
    return VectorsGallery(argv[2], argc == 4);
  if ((argc == 4 || argc == 6) && std::strcmp(argv[1], "dxf") == 0)
    return DxfDrawing(argv[2], argv[3], argc == 6 ? int32_t(toolusage::IntArg("W", argv[4], 1, 16384)) : 800,
                      argc == 6 ? int32_t(toolusage::IntArg("H", argv[5], 1, 16384)) : 600);
  if (argc == 3 && std::strcmp(argv[1], "gallery") == 0) return Gallery(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "steps") == 0) return ViewSteps(argv[2], WritePNG);
  if (argc == 3 && std::strcmp(argv[1], "events") == 0) return Events(argv[2]);
  if (argc >= 5 && std::strcmp(argv[1], "shot") == 0 && std::strcmp(argv[2], "--vector") == 0) {
    const int rc = VectorShot(std::vector<std::string>(argv + 2, argv + argc), WritePNG);
    if (rc != 2) return rc;
    std::cerr << "usage: viewtool shot --vector --events SCRIPT OUT.png [--size WxH]\n";
    return 2;
  }
  if (argc >= 4 && std::strcmp(argv[1], "shot") == 0) {
    const std::vector<std::string> shotArgs(argv + 2, argv + argc);
    // The view mid-transition (viewtool_transition.cpp).
    if (std::find(shotArgs.begin(), shotArgs.end(), "--transition") != shotArgs.end())
      return ViewShotTransition(shotArgs, WritePNG);
    const int rc = ViewShot(std::vector<std::string>(argv + 2, argv + argc), WritePNG);
    if (rc != 2) return rc;
  }
  if (argc == 3 && std::strcmp(argv[1], "gestures") == 0) return Gestures(argv[2]);
  if (argc >= 3 && std::strcmp(argv[1], "textc") == 0) {
    const int rc = TextControl(argc, argv);
    if (rc == 2) std::cerr << "usage: viewtool textc OUT.png [--text TEXT] [--script FILE] [--size W H]\n";
    return rc;
  }
  return toolusage::WrongUsage(kViewtoolUsage);
}

int main(int argc, char** argv) {
  toolusage::WritesFailAndSayWhy();
  try {
    return Main(argc, argv);
  } catch (const toolusage::EWrongArgument& e) {
    return toolusage::Refuse("viewtool", e);
  }
}
