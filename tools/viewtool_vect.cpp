// viewtool shot --vector --events SCRIPT OUT.png [--size WxH]: a vector view over a white
// image of the view's size (at 100 %, from the top-left corner, so that script and bitmap
// coordinates are equal) replays a drawing script; the view's client area is written as a
// PNG and the objects and events are printed.
//
// Script lines (blank lines and '#' comments skipped), coordinates in the view's client area:
//   tool NAME[,NAME...]   the interactions: line linelabel box ellipse bitmap text memo select
//                         draglen ruler polyline angle editpolyline unstamp area linelen
//   set NAME VALUE        ending doubleclick|mouseup, closing manual|always|near,
//                         centre 0|1, edittext 0|1
//   press X Y | move X Y | release X Y | click X Y | dblclick X Y
//   keydown KEY | keyup KEY | type TEXT | clock MS   (as the input driver reads them)
// Each object prints as "object H KIND x1 y1 x2 y2 [points ...] [text "..."]" in drawing
// order, each event as "event NAME H".
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/EncodingTools.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/view/IEVectObjects.h"
#include "imaging/view/ImagingVect.h"
#include "platform/InputDriver.h"
#include "platform/Windows.h"
#include "tools/tool_usage.h"

using namespace PlatformUI;

namespace {

const std::map<std::string, TIEMouseInteractVtItem>& ToolNames() {
  static const std::map<std::string, TIEMouseInteractVtItem> m{
      {"area", miArea},         {"linelen", miLineLen},     {"line", miPutLine},
      {"box", miPutBox},        {"ellipse", miPutEllipse},  {"bitmap", miPutBitmap},
      {"text", miPutText},      {"select", miObjectSelect}, {"draglen", miDragLen},
      {"ruler", miPutRuler},    {"polyline", miPutPolyLine}, {"angle", miPutAngle},
      {"memo", miPutMemo},      {"linelabel", miPutLineLabel}, {"editpolyline", miEditPolyline},
      {"unstamp", miUnStampMode}};
  return m;
}

const char* KindName(TIEVObjectKind K) {
  static const char* const names[] = {"none", "line", "box",     "ellipse", "arc",       "bitmap",  "text",
                                      "ruler", "polyline", "angle", "memo", "linelabel", "extended"};
  return K <= iekEXTENDED ? names[K] : "?";
}

bool Fail(int Line, const std::string& What) {
  std::cerr << "viewtool: script line " << Line << ": " << What << "\n";
  return false;
}

bool RunVectorScript(const std::string& Script, TForm& Form, IEViews::TImagingVect& V) {
  TInputDriver d;
  std::istringstream in(Script);
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    ++n;
    std::istringstream ls(line);
    std::string cmd;
    if (!(ls >> cmd) || cmd[0] == '#') continue;
    if (cmd == "tool") {
      std::string list;
      ls >> list;
      TIEMouseInteractVt set = 0;
      std::stringstream items(list);
      std::string item;
      while (std::getline(items, item, ',')) {
        const auto it = ToolNames().find(item);
        if (it == ToolNames().end()) return Fail(n, "unknown tool " + item);
        set |= IEVtOf(it->second);
      }
      V.SetMouseInteractVt(set);
    } else if (cmd == "set") {
      std::string name, value;
      ls >> name >> value;
      if (name == "ending") V.PolylineEndingMode = value == "mouseup" ? ieemMouseUp : ieemDoubleClick;
      else if (name == "closing")
        V.PolylineClosingMode = value == "always" ? iecmAlways : value == "near" ? iecmOnNearFinish : iecmManual;
      else if (name == "centre") V.CenterNewObjects = value == "1";
      else if (name == "edittext") V.ObjEditOnNewText = value == "1";
      else return Fail(n, "unknown setting " + name);
    } else if (cmd == "press" || cmd == "move" || cmd == "release" || cmd == "click" || cmd == "dblclick") {
      // Each coordinate read whole: "10abc" is no coordinate.
      std::string xs, ys, more;
      long long x = 0, y = 0;
      if (!(ls >> xs >> ys) || (ls >> more) || !toolusage::WholeNumber(xs, -1000000, 1000000, x) ||
          !toolusage::WholeNumber(ys, -1000000, 1000000, y))
        return Fail(n, cmd + " needs X Y, whole numbers from -1000000 to 1000000: " + line);
      const TPoint s = V.ClientToScreen(TPoint{int32_t(x), int32_t(y)});
      if (cmd == "press") d.Press(s.X, s.Y);
      else if (cmd == "move") d.Move(s.X, s.Y);
      else if (cmd == "release") d.Release(s.X, s.Y);
      else {
        d.Press(s.X, s.Y);
        d.Release(s.X, s.Y);
        if (cmd == "dblclick") {
          d.Press(s.X, s.Y);
          d.Release(s.X, s.Y);
        }
        // The next click is a new one.
        d.Step(600);
      }
    } else {
      try {
        d.RunScript(line, &Form);
      } catch (const EScriptError& e) {
        return Fail(n, e.what());
      }
    }
  }
  ProcessMessages();
  return true;
}

}  // namespace

// Args after "shot": --vector --events SCRIPT OUT.png [--size WxH]. 2 for a usage error.
int VectorShot(const std::vector<std::string>& Args,
               bool (*WritePNG)(const std::string&, const std::vector<uint32_t>&, int32_t, int32_t)) {
  std::string script, out;
  int32_t w = 480, h = 320;
  for (size_t i = 0; i < Args.size(); ++i) {
    if (Args[i] == "--vector") continue;
    if (Args[i] == "--events" && i + 1 < Args.size()) script = Args[++i];
    else if (Args[i] == "--size" && i + 1 < Args.size()) {
      toolusage::PairArg("--size", Args[++i], 'x', "WxH", 1, 8192, w, h);
    } else if (out.empty() && Args[i].rfind("--", 0) != 0) out = Args[i];
    else return 2;
  }
  if (script.empty() || out.empty()) return 2;
  std::ifstream f(script, std::ios::binary);
  if (!f) {
    std::cerr << "viewtool: cannot read " << script << "\n";
    return 1;
  }
  std::stringstream text;
  text << f.rdbuf();
  TForm form(nullptr);
  form.Name = "form";
  form.SetBounds(0, 0, w + 20, h + 20);
  auto* v = new IEViews::TImagingVect(&form);
  v->Name = "view";
  v->SetBorderStyle(bsNone);
  v->SetScrollBars(IEViews::ssNone);
  v->SetBounds(0, 0, w, h);
  v->SetParent(&form);
  form.HandleNeeded();
  v->IEBitmap()->Allocate(w, h, ie24RGB);
  v->IEBitmap()->Fill(0xFFFFFF);
  v->SetCenter(false);
  TIEVectObjects& o = v->Objects();
  o.SetObjPenColor(-1, 0x000000);
  std::vector<std::string> events;
  auto rec = [&events](const char* What) {
    return [&events, What](TObject*, int32_t hobj) { events.push_back(std::string(What) + " " + std::to_string(hobj)); };
  };
  v->OnNewObject = rec("new");
  v->OnObjectClick = rec("click");
  v->OnObjectDblClick = rec("dblclick");
  v->OnUserSelectObject = rec("select");
  v->OnUserDeselectObject = rec("deselect");
  v->OnDragLenEnd = [&events](TObject*, double Value) {
    char b[48];
    std::snprintf(b, sizeof b, "draglen %.4f", Value);
    events.push_back(b);
  };
  v->Update();
  ProcessMessages();
  if (!RunVectorScript(text.str(), form, *v)) return 1;
  // Editing still running ends, so that its text shows in the table and the frame.
  v->CancelInteracts();
  ProcessMessages();
  PlatformCanvas::TSurface s;
  if (!GetWindowSurface(v->Handle(), s) || !s.Bits) {
    std::cerr << "viewtool: the view has no surface\n";
    return 1;
  }
  std::vector<uint32_t> px(s.Bits, s.Bits + size_t(s.Width) * size_t(s.Height));
  if (!WritePNG(out, px, s.Width, s.Height)) return 1;  // the cause is said there
  for (int32_t i = 0; i < o.ObjectsCount(); ++i) {
    const int32_t hobj = o.GetObjFromIndex(i);
    const TIEVObject& ob = o.GetObj(hobj);
    std::cout << "object " << hobj << " " << KindName(ob.Kind) << " " << ob.x1 << " " << ob.y1 << " " << ob.x2 << " "
              << ob.y2;
    if (ob.Kind == iekPOLYLINE) {
      std::cout << " points";
      for (int32_t k = 0; k < ob.PolyPointsCount(); ++k) {
        const TIEPoint p = TIEVectObjects::PolylineVertex(ob, k);
        std::cout << " " << p.x << "," << p.y;
      }
      if (ob.PolyClosed) std::cout << " closed";
    }
    if (ob.Kind == iekANGLE)
      for (const TIEPoint& p : ob.AnglePoints) std::cout << " " << p.x << "," << p.y;
    if (ob.Text) std::cout << " text \"" << EncodingTools::UTF16ToUTF8(*ob.Text) << "\"";
    std::cout << (o.IsSelObject(hobj) ? " selected" : "") << "\n";
  }
  for (const std::string& e : events) std::cout << "event " << e << "\n";
  return 0;
}
