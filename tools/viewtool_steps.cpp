// viewtool steps "STEP; STEP; ...": a real image view on a form, driven by a list of
// steps, one line printed per step (what the view holds after it). Errors of a step are
// printed and the next step runs on the same view, so what a failure leaves is seen; the
// exit code is then 1. The script is read whole first: a step of no known name, with
// arguments of another number, or with a number that is not read whole (a whole number,
// or any number: nan, inf and -inf too, or a colour RRGGBB) is wrong usage (exit code 2)
// before any step runs.
//
// Steps (numbers are pixels unless said otherwise):
//   image W H            a W x H picture (a colour ramp) as layer 0 (0 in a side: the empty
//                        picture; a size that cannot be held fails, the picture stays)
//   load FILE            the view's load/save component reads FILE
//   async-load FILE      the same on an I/O thread; prints on which thread the view heard of it
//   layer W H X Y        a new layer, made current
//   fill RRGGBB          the current layer in one colour (in its own pixel format)
//   current I            layer I current
//   rotate A [CX CY]     the current layer's rotation (degrees, any finite number: 1e308) and
//                        centre (fractions of its size); a number that is not finite is refused
//   select X1 Y1 X2 Y2   a rectangular selection in the current layer's pixels
//   deselect
//   remove I|current     remove a layer
//   clear-layers         back to one layer
//   merge I J            merge two layers into one; merge-all: every layer
//   merge-list [I J ...] merge the listed layers, in list order, into the first listed one
//                        (no index: every layer into layer 0)
//   save-undo KIND       the view's processor keeps an undo entry of KIND: image, selection,
//                        layer (every layer's settings), full-layer (the current layer's
//                        pixels too) or layers (the whole layers file)
//   undo                 the newest undo entry is restored and dropped; prints how many are left
//                        and the current layer's position and rotation
//   save-layers FILE, load-layers FILE, save-state FILE, load-state FILE
//   cut FILE N           keep the first N bytes of FILE (N 0 or more; a FILE that is not
//                        there fails, a shorter one stays as it is)
//   assign               copy another view of two layers
//   post-frames-destroy  mirror into a second view, destroy it, let the clock run
//   preview MAX          the print preview of the page into at most MAX x MAX
//   callbacks            stale callback handles removed after other registrations, 64 times
//   dpi                  the view's resolution
//   paint OUT.png        the view's frame written as PNG
//   and the steps of viewtool_checks.cpp (edits in a selection, pens, printing, lenses,
//   grips, parameters by name, clipboard bitmaps, colour reduction, wide fills, preview keys)
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "framework/Classes.h"
#include "framework/SaveFile.h"
#include "framework/SysUtils.h"
#include "imaging/core/imagingproc.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/IEStaticInit.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOPrint.h"
#include "imaging/view/imagingview.h"
#include "platform/Clock.h"
#include "platform/Controls.h"
#include "platform/InputDriver.h"
#include "tools/viewtool_checks.h"
#include "tools/viewtool_shot.h"

using namespace PlatformUI;

namespace {

std::vector<std::string> Split(const std::string& S, char Sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : S) {
    if (c == Sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

std::string Trim(const std::string& S) {
  const size_t a = S.find_first_not_of(" \t\n"), b = S.find_last_not_of(" \t\n");
  return a == std::string::npos ? "" : S.substr(a, b - a + 1);
}

void Ramp(TIEBitmap* B) {
  for (int32_t y = 0; y < B->Height(); ++y)
    for (int32_t x = 0; x < B->Width(); ++x)
      B->SetPixels_ie24RGB(x, y, TRGB{uint8_t(x * 7), uint8_t(y * 5), uint8_t((x + y) * 3)});
}

// The view after a step: layers, the current one and whether the working bitmap is its,
// the selection's box.
std::string Describe(IEViews::TImagingView* V) {
  std::ostringstream o;
  const int32_t cur = V->LayersCurrent();
  const bool whole = cur >= 0 && cur < V->LayersCount() && V->IEBitmap() == V->Layer(cur)->Bitmap;
  o << "layers " << V->LayersCount() << " current " << cur << (whole ? " (its bitmap)" : " (NOT its bitmap)") << " image "
    << V->IEBitmap()->Width() << "x" << V->IEBitmap()->Height();
  if (V->Selected())
    o << " selection " << V->GetSelX1() << "," << V->GetSelY1() << "-" << V->GetSelX2() << "," << V->GetSelY2() << " mask "
      << V->SelectionMask()->Width() << "x" << V->SelectionMask()->Height();
  else
    o << " no selection";
  return o.str();
}

int32_t Int(const std::vector<std::string>& A, size_t I) { return StepInt(A, I); }

double Num(const std::vector<std::string>& A, size_t I) { return StepNum(A, I); }

const std::string& Str(const std::vector<std::string>& A, size_t I) {
  if (I >= A.size()) throw Exception("missing argument " + std::to_string(I));
  return A[I];
}

Exception CannotHold(int32_t W, int32_t H) {
  return Exception("a " + std::to_string(W) + "x" + std::to_string(H) + " picture cannot be held");
}

// Fails, changing nothing, when a W x H picture cannot be held (0 in either side is the
// empty picture, which can).
void NeedPicture(int32_t W, int32_t H) {
  if (W <= 0 || H <= 0) return;
  TIEBitmap probe;
  if (!probe.Allocate(W, H, ie24RGB)) throw CannotHold(W, H);
}

// Index when the view has such a layer; fails naming the layers it has otherwise.
int32_t LayerIndex(IEViews::TImagingView* V, int32_t Index) {
  const int32_t n = V->LayersCount();
  if (Index < 0 || Index >= n)
    throw Exception("no layer " + std::to_string(Index) + " (the view has " + std::to_string(n) + " layer" +
                    (n == 1 ? "" : "s") + (n > 0 ? ", 0 to " + std::to_string(n - 1) : "") + ")");
  return Index;
}

// The bytes of the regular file Name; false (errno set) when it cannot be read.
bool ReadWholeFile(const std::string& Name, std::string& Bytes) {
  // Not blocking: a FIFO is refused at once rather than waited on for a writer.
  const int fd = ::open(Name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  int e = 0;
  if (::fstat(fd, &st) != 0) e = errno;
  else if (!S_ISREG(st.st_mode)) e = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (e) {
    ::close(fd);
    errno = e;
    return false;
  }
  Bytes.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int e = errno;
      ::close(fd);
      errno = e;
      return false;
    }
    if (n == 0) break;
    Bytes.append(buffer, size_t(n));
  }
  ::close(fd);
  return true;
}

}  // namespace

int ViewSteps(const std::string& Script,
              bool (*WritePNG)(const std::string&, const std::vector<uint32_t>&, int32_t, int32_t)) {
  // Every step is read, and its numbers checked, before the first runs: a wrong script is
  // wrong usage that changes nothing.
  std::vector<std::string> texts;
  std::vector<std::vector<std::string>> steps;
  for (const std::string& raw : Split(Script, ';')) {
    const std::string step = Trim(raw);
    if (step.empty()) continue;
    std::vector<std::string> a;
    for (const std::string& w : Split(step, ' '))
      if (!w.empty()) a.push_back(w);
    texts.push_back(step);
    steps.push_back(a);
  }
  CheckSteps(steps);
  // The library's whole start, as a program's: codecs, processing unit, view unit.
  StaticInitialize();
  TForm form(nullptr);
  IEViews::TImagingView* view = PlaceShotView(form, 200, 150, false);
  ProcessMessages();
  int failures = 0;
  for (size_t k = 0; k < steps.size(); ++k) {
    const std::string& step = texts[k];
    const std::vector<std::string>& a = steps[k];
    const std::string& op = a[0];
    std::string extra;
    try {
      if (op == "image") {
        const int32_t w = Int(a, 1), h = Int(a, 2);
        // "image 0 0" is the empty picture on purpose; a size that cannot be held fails and
        // leaves the view's picture as it was.
        NeedPicture(w, h);
        if (!view->IEBitmap()->Allocate(w, h, ie24RGB) && w > 0 && h > 0) throw CannotHold(w, h);
        Ramp(view->IEBitmap());
        view->Update();
      } else if (op == "load") {
        if (!view->IO()->LoadFromFile(Str(a, 1))) extra = " (load failed)";
      } else if (op == "async-load") {
        const std::thread::id main = std::this_thread::get_id();
        int onMain = 0, offMain = 0;
        view->OnImageChange = [&](TObject*) { ++(std::this_thread::get_id() == main ? onMain : offMain); };
        view->IO()->SetAsyncMode(true);
        view->IO()->LoadFromFile(Str(a, 1));
        view->IO()->WaitThreads(false);
        view->IO()->SetAsyncMode(false);
        const int before = offMain;
        for (int i = 0; i < 10; ++i) ProcessMessages();
        view->OnImageChange = nullptr;
        extra = " image changes on the main thread " + std::to_string(onMain) + ", on the I/O thread " + std::to_string(before);
      } else if (op == "layer") {
        // A layer too large to be held is not added (the view would get an empty one).
        NeedPicture(Int(a, 1), Int(a, 2));
        view->LayersAdd(Int(a, 1), Int(a, 2), ie24RGB, Int(a, 3), Int(a, 4));
        Ramp(view->IEBitmap());
      } else if (op == "fill") {
        const uint32_t rgb = StepColour(a, 1);
        const TRGB c{uint8_t(rgb), uint8_t(rgb >> 8), uint8_t(rgb >> 16)};
        // The colour is written in 24 bits and converted into the picture's own format.
        TIEBitmap* b = view->IEBitmap();
        if (b->PixelFormat() == ie24RGB) {
          for (int32_t y = 0; y < b->Height(); ++y)
            for (int32_t x = 0; x < b->Width(); ++x) b->SetPixels_ie24RGB(x, y, c);
        } else if (!b->IsEmpty()) {
          // Filled in memory, turned into the picture's format there, and copied row by row
          // (with the palette the conversion made): the picture keeps its storage.
          TIEBitmap filled(b->Width(), b->Height(), ie24RGB);
          for (int32_t y = 0; y < filled.Height(); ++y)
            for (int32_t x = 0; x < filled.Width(); ++x) filled.SetPixels_ie24RGB(x, y, c);
          filled.SetPixelFormat(b->PixelFormat());
          if (filled.PixelFormat() != b->PixelFormat() || filled.Width() != b->Width() || filled.Height() != b->Height())
            throw Exception("the colour has no form in this pixel format");
          const size_t row = size_t(std::min(filled.Rowlen(), b->Rowlen()));
          for (int32_t y = 0; y < b->Height(); ++y) std::memcpy(b->ScanLine(y), filled.ScanLine(y), row);
          filled.CopyPaletteTo(b);
        }
        view->Update();
      } else if (op == "rotate") {
        TIELayer* L = view->CurrentLayer();
        const double angle = Num(a, 1), cx = a.size() > 3 ? Num(a, 2) : L->RotateCenterX,
                     cy = a.size() > 3 ? Num(a, 3) : L->RotateCenterY;
        // The layer record keeps these and refuses numbers that are not finite.
        if (!std::isfinite(angle) || !std::isfinite(cx) || !std::isfinite(cy))
          throw Exception("a rotation or centre that is not a finite number");
        L->SetRotate(angle);
        L->RotateCenterX = cx;
        L->RotateCenterY = cy;
        view->Update();
        extra = " rotation " + std::to_string(L->Rotate());
      } else if (op == "current") {
        // The view ignores a layer it does not have; the step says so.
        view->SetLayersCurrent(LayerIndex(view, Int(a, 1)));
      } else if (op == "select") {
        // In the current layer's pixels, whatever the zoom and scrolling.
        view->SelectionBase = IEViews::iesbBitmap;
        view->Select(Int(a, 1), Int(a, 2), Int(a, 3), Int(a, 4));
      } else if (op == "deselect") {
        view->DeSelect();
      } else if (op == "remove") {
        view->LayersRemove(Str(a, 1) == "current" ? view->LayersCurrent() : LayerIndex(view, Int(a, 1)));
      } else if (op == "clear-layers") {
        view->LayersClear();
      } else if (op == "merge") {
        view->LayersMerge(Int(a, 1), Int(a, 2), true);
      } else if (op == "merge-all") {
        view->LayersMergeAll();
      } else if (op == "merge-list") {
        std::vector<int32_t> list;
        for (size_t i = 1; i < a.size(); ++i) list.push_back(Int(a, i));
        view->LayersMerge(list);
      } else if (op == "save-undo") {
        const std::string& kind = Str(a, 1);
        const TIEUndoSource source = kind == "image"         ? ieuImage
                                     : kind == "selection"   ? ieuSelection
                                     : kind == "layer"       ? ieuLayer
                                     : kind == "full-layer"  ? ieuFullLayer
                                     : kind == "layers"      ? ieuObjectsAndLayers
                                                             : throw Exception("unknown undo kind " + kind);
        TImagingProc* proc = view->Proc();
        proc->UndoLimit = std::max(proc->UndoLimit, 64);
        proc->SaveUndo(source);
        extra = " undo entries " + std::to_string(proc->UndoCount());
      } else if (op == "undo") {
        TImagingProc* proc = view->Proc();
        if (proc->UndoCount() == 0) throw Exception("nothing to undo");
        proc->Undo();
        proc->ClearUndo();
        const TIELayer* L = view->CurrentLayer();
        std::ostringstream o;
        o << " undo entries " << proc->UndoCount() << "; current layer at " << L->PosX << "," << L->PosY << " rotation "
          << L->Rotate();
        extra = o.str();
      } else if (op == "save-layers") {
        view->LayersSaveToFile(Str(a, 1), -1);
      } else if (op == "load-layers") {
        view->LayersLoadFromFile(Str(a, 1));
      } else if (op == "save-state") {
        view->SaveState(Str(a, 1));
      } else if (op == "load-state") {
        view->LoadState(Str(a, 1));
      } else if (op == "cut") {
        // Only a file that is there is cut (a missing one is not made), and only when it is
        // longer than N; the cut file replaces it whole.
        const std::string& file = Str(a, 1);
        TSaveFile::CheckEditable(file);  // a FIFO would leave the read waiting for a writer
        std::string bytes;
        if (!ReadWholeFile(file, bytes)) throw Exception("cannot read " + file + ": " + std::strerror(errno));
        const size_t keep = size_t(StepCount(a, 2));
        if (keep < bytes.size()) {
          bytes.resize(keep);
          TSaveFile::Save(file, [&](TStream& f) { f.WriteBuffer(bytes.data(), int64_t(bytes.size())); });
        }
      } else if (op == "assign") {
        IEViews::TImagingView other(nullptr);
        other.IEBitmap()->Allocate(50, 40, ie24RGB);
        Ramp(other.IEBitmap());
        other.LayersAdd(10, 10, ie24RGB, 3, 3);
        view->Assign(&other);
      } else if (op == "post-frames-destroy") {
        PlatformClock::UseVirtualClock(true, 1000);
        {
          TForm second(nullptr);
          IEViews::TImagingView* target = PlaceShotView(second, 80, 60, false);
          view->BeginPostFrames(target, 100, 100);
          extra = " links " + std::to_string(view->PostFramesCount());
        }
        TInputDriver d;
        for (int i = 0; i < 5; ++i) d.Step(100);
        PlatformClock::UseVirtualClock(false);
        extra += ", after the target went " + std::to_string(view->PostFramesCount());
      } else if (op == "preview") {
        TIEBitmap preview;
        TIEPrinter page;
        PreviewPrintImage(*view->IO(), preview, Int(a, 1), Int(a, 1), &page, TIEPrintMargins{1, 1, 1, 1}, ievpCenter,
                          iehpCenter, iesFitToPage, 0, 0, 1);
        extra = " preview " + std::to_string(preview.Width()) + "x" + std::to_string(preview.Height());
      } else if (op == "callbacks") {
        // A component removes its old handle again after another registered (the freed
        // record's memory is the first to be given out again): the other one must stay.
        int64_t lost = 0, calls = 0;
        std::string handles;
        for (int i = 0; i < 64; ++i) {
          const intptr_t stale = view->RegisterBitmapChangeEvent([](TObject*, bool) {});
          view->RemoveBitmapChangeEvent(stale);
          int mine = 0;
          const intptr_t h = view->RegisterBitmapChangeEvent([&](TObject*, bool) { ++mine; });
          view->RemoveBitmapChangeEvent(stale);
          view->CallBitmapChangeEvents();
          view->RemoveBitmapChangeEvent(h);
          lost += mine == 0;
          calls += mine;
          if (i == 0) handles = " stale handle " + std::to_string(stale) + ", new " + std::to_string(h);
        }
        extra = handles + "; in 64 rounds the new callback was called " + std::to_string(calls) + " time(s), " +
                std::to_string(lost) + " registration(s) removed by a stale handle";
      } else if (op == "dpi") {
        extra = " dpi " + std::to_string(view->DpiX()) + "x" + std::to_string(view->DpiY());
      } else if (op == "paint") {
        TIEBitmap frame(view->GetClientWidth(), view->GetClientHeight(), ie24RGB);
        view->PaintToEx(&frame, nullptr, true, true);
        std::vector<uint32_t> px(size_t(frame.Width()) * size_t(frame.Height()));
        for (int32_t y = 0; y < frame.Height(); ++y)
          for (int32_t x = 0; x < frame.Width(); ++x) {
            const TRGB c = frame.GetPixels_ie24RGB(x, y);
            px[size_t(y) * size_t(frame.Width()) + size_t(x)] = uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
          }
        if (!WritePNG(Str(a, 1), px, frame.Width(), frame.Height())) {
          // The step's line names the system's cause too (a full disk), not only the file.
          const std::string& why = TSaveFile::LastFailure();
          throw Exception("cannot write " + a[1] + (why.empty() ? "" : ": " + why));
        }
      } else if (!ViewCheckStep(view, a, extra)) {
        std::cerr << "viewtool steps: unknown step '" << op << "'\n";
        return 2;
      }
      // Every step ends with a paint of the window, as a user would see it.
      view->Invalidate();
      ProcessMessages();
      std::cout << step << ": " << Describe(view) << extra << "\n";
    } catch (const std::exception& e) {
      ++failures;
      view->Invalidate();
      ProcessMessages();
      std::cout << step << ": error: " << e.what() << "; then " << Describe(view) << "\n";
    }
  }
  // A failed step is a failure of the run, after the steps behind it have shown the view.
  return failures ? 1 : 0;
}
