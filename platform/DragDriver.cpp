/*
 * Plays an OLE drag from a text script. DoDragDrop fetches the text through CurrentScript, Parse
 * turns it into steps and scripted targets, and a loop then puts each step first to the drop
 * source and then to the drop target under the pointer. That target is either registered for a
 * window handle or a TScriptedTarget built for this one drag. Registered targets and the script
 * text share one mutex, which is not held while the loop calls the source or a target's drag
 * methods. A window has to be registered before a step moves over it, or the step finds no target
 * there.
 */
#include "platform/DragDriver.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/ClipboardFormats.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"
#include "platform/Windows.h"

namespace Ole {
namespace {

thread_local int32_t tOleCount = 0;

struct TRegistry {
  std::mutex Lock;
  std::map<HWND, ComPtr<IDropTarget>> Targets;
  std::optional<std::string> Script;
};

TRegistry& Registry() {
  // Built on first use; C++ makes this initialisation safe when several threads arrive at once.
  static TRegistry r;
  return r;
}


// --- the script ---------------------------------------------------------------------------

struct TScriptTarget {
  std::string Name;
  std::vector<std::string> Accept;
  // Unset lets the key state choose the effect; a set 0 is different and refuses the drop.
  std::optional<int32_t> Effect;
  std::vector<std::pair<std::string, uint32_t>> Feedback;
};

struct TStep {
  enum TKind { Keys, Escape, Wait, Over, Drop } Kind;
  int32_t Value = 0;  // keys, milliseconds
  TPoint Pt;
  HWND Wnd = 0;
  std::string Target;  // scripted target name
};

struct TScript {
  std::vector<TStep> Steps;
  std::vector<TScriptTarget> Targets;
};

// Quotes toggle inside a word rather than delimit it, so "My Format"=1 becomes the single word My
// Format=1. A '#' starts a comment only where a word would begin: a#b stays whole. Counting '\r'
// as a blank lets files with CRLF line ends parse.
std::vector<std::string> Words(const std::string& Line, std::string& Error) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < Line.size()) {
    if (Line[i] == ' ' || Line[i] == '\t' || Line[i] == '\r') {
      ++i;
      continue;
    }
    if (Line[i] == '#') break;
    std::string w;
    bool quoted = false;
    while (i < Line.size() && (quoted || (Line[i] != ' ' && Line[i] != '\t' && Line[i] != '\r'))) {
      if (Line[i] == '"')
        quoted = !quoted;
      else
        w += Line[i];
      ++i;
    }
    if (quoted) Error = "unterminated quote";
    out.push_back(w);
  }
  return out;
}

// Base 0 accepts prefixes: 0x10 is 16 and 010 is 8. The whole string must be used up, so 12ms
// fails, and v is left unchanged on failure.
bool ToInt(const std::string& s, int64_t& v) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll reports overflow through errno but does not clear it on success, so an old value would
  // look like a failure.
  errno = 0;
  const long long x = std::strtoll(s.c_str(), &end, 0);
  if (errno || *end) return false;
  v = x;
  return true;
}

bool KeysOf(const std::string& s, int32_t& keys) {
  keys = 0;
  if (s == "none") return true;
  std::stringstream ss(s);
  std::string k;
  while (std::getline(ss, k, '+')) {
    if (k == "left")
      keys |= MK_LBUTTON;
    else if (k == "right")
      keys |= MK_RBUTTON;
    else if (k == "middle")
      keys |= MK_MBUTTON;
    else if (k == "shift")
      keys |= MK_SHIFT;
    else if (k == "ctrl")
      keys |= MK_CONTROL;
    else if (k == "alt")
      keys |= MK_ALT;
    else
      return false;
  }
  return true;
}

// Returns an empty string on success. On an error, Script keeps what earlier lines added, so the
// caller must check the result before using it.
std::string Parse(const std::string& Text, TScript& Script) {
  std::istringstream in(Text);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::string err;
    const std::vector<std::string> w = Words(line, err);
    auto fail = [&](const std::string& why) { return "line " + std::to_string(lineNo) + ": " + why; };
    if (!err.empty()) return fail(err);
    if (w.empty()) continue;
    int64_t n = 0;
    TStep step{TStep::Drop, 0, {}, 0, {}};
    if (w[0] == "keys" && w.size() == 2) {
      step.Kind = TStep::Keys;
      if (!KeysOf(w[1], step.Value)) return fail("unknown key in " + w[1]);
    } else if (w[0] == "escape" && w.size() == 1) {
      step.Kind = TStep::Escape;
    } else if (w[0] == "wait" && w.size() == 2) {
      if (!ToInt(w[1], n) || n < 0 || n > 10000) return fail("bad wait");
      step.Kind = TStep::Wait;
      step.Value = int32_t(n);
    } else if (w[0] == "drop" && w.size() == 1) {
      step.Kind = TStep::Drop;
    } else if (w[0] == "over" && (w.size() == 3 || w.size() == 5)) {
      int64_t x, y;
      // The range is checked in 64 bits first, because the narrowing to int32_t below would
      // otherwise change large values silently.
      if (!ToInt(w[1], x) || !ToInt(w[2], y) || x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX)
        return fail("bad position");
      step.Kind = TStep::Over;
      step.Pt = {int32_t(x), int32_t(y)};
      if (w.size() == 5) {
        if (w[3] == "hwnd") {
          if (!ToInt(w[4], n) || n <= 0) return fail("bad window");
          step.Wnd = HWND(n);
        } else if (w[3] == "target") {
          bool known = false;
          // Only targets declared on earlier lines are known here, so a target line must come
          // before the over line that names it.
          for (const TScriptTarget& t : Script.Targets) known |= t.Name == w[4];
          if (!known) return fail("unknown target " + w[4]);
          step.Target = w[4];
        } else {
          return fail("expected hwnd or target");
        }
      }
    } else if (w[0] == "target" && w.size() >= 2) {
      TScriptTarget t;
      t.Name = w[1];
      // Options may follow in any order, except that feedback takes the rest of the line; each ++i
      // inside steps over an option's argument.
      for (size_t i = 2; i < w.size(); ++i) {
        if (w[i] == "accept" && i + 1 < w.size()) {
          std::stringstream ss(w[++i]);
          std::string f;
          while (std::getline(ss, f, ','))
            if (!f.empty()) t.Accept.push_back(f);
        } else if (w[i] == "effect" && i + 1 < w.size()) {
          if (!ToInt(w[++i], n) || n < 0 || n > 7) return fail("bad effect");
          t.Effect = int32_t(n);
        } else if (w[i] == "feedback") {
          for (++i; i < w.size(); ++i) {
            // The last '=' separates the value, so a format name may contain one: A=B=5 gives
            // format A=B and value 5.
            const size_t eq = w[i].rfind('=');
            if (eq == std::string::npos || eq == 0 || !ToInt(w[i].substr(eq + 1), n) || n < 0 || n > UINT32_MAX)
              return fail("bad feedback " + w[i]);
            t.Feedback.emplace_back(w[i].substr(0, eq), uint32_t(n));
          }
        } else {
          return fail("unexpected " + w[i]);
        }
      }
      Script.Targets.push_back(std::move(t));
      // A declaration is not a step, so it skips the push at the end of the loop.
      continue;
    } else {
      return fail("unknown step " + w[0]);
    }
    Script.Steps.push_back(step);
  }
  return {};
}

// The registered target of the window under the screen point, or of its nearest ancestor
// that has one: the desktop asks the window under the pointer and its parents in turn.
ComPtr<IDropTarget> TargetAtPoint(TPoint Pt) {
  for (PlatformUI::HWND w = PlatformUI::WindowFromPoint(PlatformUI::TPoint{Pt.X, Pt.Y}); w != PlatformUI::HWND::None;
       w = PlatformUI::GetParent(w))
    if (IDropTarget* t = RegisteredDropTarget(HWND(uint32_t(w)))) return ComPtr<IDropTarget>::Attach(t);
  return nullptr;
}

// A pause: on the virtual clock the clock moves on by the pause, stopping at each timer that
// falls due inside it so the timer fires at its own time (main thread only); otherwise a
// real sleep.
void Pause(int32_t Milliseconds) {
  if (!PlatformClock::VirtualClockActive() || !TMainThread::Instance().IsMainThread()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
    return;
  }
  uint64_t left = uint64_t(Milliseconds);
  // Handles what is already queued before the first look at the timers, since a handler may start
  // or stop one.
  PlatformUI::ProcessMessages();
  while (left > 0) {
    const int64_t due = PlatformClock::NextTimerDue();
    // A negative due time means no timer is pending. With 100 ms left and a timer due in 30, the
    // clock moves 30 and then, if none follows, 70. The minimum of 1 keeps the loop advancing when
    // a timer is due now, and the step never exceeds left, so the unsigned subtraction cannot
    // wrap.
    const uint64_t step = due < 0 || uint64_t(due) > left ? left : std::max<uint64_t>(uint64_t(due), 1);
    PlatformClock::AdvanceClock(step);
    left -= step;
    PlatformUI::ProcessMessages();
  }
}

// A number, a predefined format's name ("CF_HDROP"), or a registered name.
uint16_t FormatOf(const std::string& Name) {
  int64_t n;
  if (ToInt(Name, n) && n > 0 && n <= 0xFFFF) return uint16_t(n);
  return Platform::ClipboardFormatByName(Name);
}

// --- the scripted drop target -----------------------------------------------------------------

class TScriptedTarget final : public IDropTarget {
  OLE_COUNTED_OBJECT

 public:
  explicit TScriptedTarget(TScriptTarget Target) : FTarget(std::move(Target)) {}
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
    if (!Obj) return E_POINTER;
    if (IID == IDropTarget::IID || IID == Ole::IID_IUnknown) {
      *Obj = static_cast<IDropTarget*>(this);
      AddRef();
      return S_OK;
    }
    *Obj = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT DragEnter(IDataObject* DataObj, int32_t KeyState, TPoint, int32_t& Effect) override {
    FAccepts = Accepts(DataObj);
    Effect = Answer(KeyState, Effect);
    return S_OK;
  }
  HRESULT DragOver(int32_t KeyState, TPoint, int32_t& Effect) override {
    Effect = Answer(KeyState, Effect);
    return S_OK;
  }
  HRESULT DragLeave() override { return S_OK; }
  HRESULT Drop(IDataObject* DataObj, int32_t KeyState, TPoint, int32_t& Effect) override {
    // The effect is worked out again from the keys held at the drop, so it can differ from the
    // last DragOver answer.
    Effect = Answer(KeyState, Effect);
    if (Effect == 0 || !DataObj) return S_OK;
    for (const auto& [name, value] : FTarget.Feedback) {
      TFormatEtc fe{FormatOf(name), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
      TStgMedium m;
      m.tymed = TYMED_HGLOBAL;
      m.hGlobal = GlobalAlloc(GHND, 4);
      if (!m.hGlobal) return E_OUTOFMEMORY;
      auto* p = static_cast<uint8_t*>(GlobalLock(m.hGlobal));
      // Stores the value low byte first whatever the host's byte order: 0x01020304 becomes 04 03
      // 02 01.
      for (int i = 0; i < 4; ++i) p[i] = uint8_t(value >> (8 * i));
      GlobalUnlock(m.hGlobal);
      // Passing true hands the memory to the data object if SetData succeeds; after a failure it
      // still belongs to this method and is freed here.
      if (Failed(DataObj->SetData(fe, m, true))) ReleaseStgMedium(m);
    }
    return S_OK;
  }

 private:
  bool Accepts(IDataObject* DataObj) const {
    if (!DataObj) return false;
    if (FTarget.Accept.empty()) return true;
    for (const std::string& f : FTarget.Accept) {
      TFormatEtc fe{FormatOf(f), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL | TYMED_ISTREAM | TYMED_ISTORAGE};
      // Asks whether the format is on offer without having the data rendered; one match is enough.
      if (DataObj->QueryGetData(fe) == S_OK) return true;
    }
    return false;
  }
  int32_t Answer(int32_t KeyState, int32_t Allowed) const {
    if (!FAccepts) return DROPEFFECT_NONE;
    // The mask can leave nothing: a scripted effect of 2 with only 1 allowed gives 0, a refusal.
    if (FTarget.Effect) return *FTarget.Effect & Allowed;
    const bool ctrl = KeyState & MK_CONTROL, shift = KeyState & MK_SHIFT;
    // Ctrl with Shift asks for a link, Ctrl alone for a copy, anything else for a move. If that is
    // not allowed, the first allowed of copy, move and link is taken: a plain drag with copy and
    // link allowed becomes a copy.
    const int32_t wanted = ctrl && shift ? DROPEFFECT_LINK : ctrl ? DROPEFFECT_COPY : DROPEFFECT_MOVE;
    if (wanted & Allowed) return wanted;
    for (int32_t e : {DROPEFFECT_COPY, DROPEFFECT_MOVE, DROPEFFECT_LINK})
      if (e & Allowed) return e;
    return DROPEFFECT_NONE;
  }
  TScriptTarget FTarget;
  bool FAccepts = false;
};

// A script that was set wins over the file. The caller gets its own copy, so a later SetDragScript
// does not disturb a running drag, and an unreadable file counts as no script.
std::optional<std::string> CurrentScript() {
  {
    TRegistry& r = Registry();
    std::lock_guard<std::mutex> g(r.Lock);
    if (r.Script) return r.Script;
  }
  const char* path = std::getenv("DN_DRAG_SCRIPT");
  if (!path || !*path) return std::nullopt;
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace

HRESULT OleInitialize() { return tOleCount++ == 0 ? S_OK : S_FALSE; }

void OleUninitialize() {
  // Surplus calls are ignored, so the count cannot go below zero and the next OleInitialize still
  // answers S_OK.
  if (tOleCount > 0) --tOleCount;
}

int32_t OleInitializeCount() { return tOleCount; }

HRESULT RegisterDragDrop(HWND Wnd, IDropTarget* Target) {
  if (Wnd == 0) return DRAGDROP_E_INVALIDHWND;
  if (!Target) return E_INVALIDARG;
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  // emplace leaves an existing entry alone, so a second registration fails and the first target
  // stays.
  auto [it, added] = r.Targets.emplace(Wnd, ComPtr<IDropTarget>(Target));
  return added ? S_OK : DRAGDROP_E_ALREADYREGISTERED;
}

HRESULT RevokeDragDrop(HWND Wnd) {
  if (Wnd == 0) return DRAGDROP_E_INVALIDHWND;
  ComPtr<IDropTarget> gone;  // released outside the lock
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  auto it = r.Targets.find(Wnd);
  if (it == r.Targets.end()) return DRAGDROP_E_NOTREGISTERED;
  // This reference outlives the erase. Because gone is declared before the guard, it is destroyed
  // after the unlock, and a target whose destructor calls back into the registry cannot deadlock
  // on the mutex.
  gone = it->second;
  r.Targets.erase(it);
  return S_OK;
}

IDropTarget* RegisteredDropTarget(HWND Wnd) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  auto it = r.Targets.find(Wnd);
  if (it == r.Targets.end()) return nullptr;
  // Counted while the lock is held; otherwise a RevokeDragDrop on another thread could free the
  // target before the caller has its reference.
  it->second->AddRef();
  return it->second.get();
}

void SetDragScript(std::optional<std::string> Script) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  r.Script = std::move(Script);
}

std::string CheckDragScript(const std::string& Script) {
  TScript s;
  // Uses the same parser as DoDragDrop, so a text that passes here is not rejected there.
  return Parse(Script, s);
}

HRESULT DoDragDrop(IDataObject* DataObj, IDropSource* DropSource, int32_t OKEffects, int32_t* Effect) {
  // Cleared before the checks, so early returns, cancels and failed drops all leave no effect
  // behind.
  if (Effect) *Effect = DROPEFFECT_NONE;
  if (!DataObj || !DropSource || !Effect) return E_INVALIDARG;
  const std::optional<std::string> text = CurrentScript();
  TScript script;
  if (!text || !Parse(*text, script).empty()) return DRAGDROP_S_CANCEL;
  std::map<std::string, ComPtr<IDropTarget>> scripted;
  // When a name is declared twice, the later declaration replaces the earlier one.
  for (const TScriptTarget& t : script.Targets) scripted[t.Name] = ComPtr<IDropTarget>(new TScriptedTarget(t));

  // These references keep both objects alive even if a callback releases the caller's own.
  ComPtr<IDataObject> keep(DataObj);
  ComPtr<IDropSource> keepSource(DropSource);
  int32_t keys = MK_LBUTTON;
  bool escape = false;
  TPoint pt;
  ComPtr<IDropTarget> target;
  int32_t lastEffect = DROPEFFECT_NONE;
  constexpr int32_t kButtons = MK_LBUTTON | MK_RBUTTON | MK_MBUTTON;

  auto leave = [&] {
    if (target) target->DragLeave();
    target = nullptr;
  };
  script.Steps.push_back(TStep{TStep::Drop, 0, {}, 0, {}});  // the buttons are released in the end
  for (const TStep& step : script.Steps) {
    // Steps other than over keep the current target.
    ComPtr<IDropTarget> under = target;
    bool moved = false;
    switch (step.Kind) {
      case TStep::Keys: keys = step.Value; break;
      case TStep::Escape: escape = true; break;
      case TStep::Wait: Pause(step.Value); break;
      // Clears the buttons but leaves modifiers: ctrl+left becomes ctrl, so the target still sees
      // Ctrl at the drop.
      case TStep::Drop: keys &= ~kButtons; break;
      case TStep::Over:
        moved = true;
        pt = step.Pt;
        PlatformUI::SetCursorPos(PlatformUI::TPoint{pt.X, pt.Y});
        if (step.Wnd)
          under = ComPtr<IDropTarget>::Attach(RegisteredDropTarget(step.Wnd));
        else if (!step.Target.empty())
          under = scripted[step.Target];
        else
          under = TargetAtPoint(pt);
        break;
    }
    // The source is asked before the target hears of the step, so a drop or cancel here goes to
    // the target of the previous steps.
    const HRESULT q = DropSource->QueryContinueDrag(escape, keys);
    escape = false;
    if (q == DRAGDROP_S_DROP) {
      if (target && lastEffect != DROPEFFECT_NONE) {
        // The target chooses again from the full allowed set, not from its last answer.
        int32_t e = OKEffects;
        const HRESULT d = target->Drop(DataObj, keys, pt, e);
        // Drop takes the place of DragLeave, so the reference is let go without calling leave.
        target = nullptr;
        if (Failed(d)) return d;
        *Effect = e & OKEffects;
        return DRAGDROP_S_DROP;
      }
      leave();
      return DRAGDROP_S_CANCEL;
    }
    if (q != S_OK) {
      leave();
      return Failed(q) ? q : DRAGDROP_S_CANCEL;
    }
    int32_t e = OKEffects;
    // A move within the same target falls through to DragOver; only a change of target causes a
    // leave and an enter.
    if (moved && under.get() != target.get()) {
      leave();
      target = under;
      // A target that fails DragEnter is forgotten, so it gets no DragOver, Drop or DragLeave for
      // that entry.
      if (target && Failed(target->DragEnter(DataObj, keys, pt, e))) target = nullptr;
      if (!target) e = DROPEFFECT_NONE;
    } else if (target) {
      if (Failed(target->DragOver(keys, pt, e))) e = DROPEFFECT_NONE;
    } else {
      e = DROPEFFECT_NONE;
    }
    // Cuts off effects the source did not allow; the result decides whether a later drop is
    // delivered.
    lastEffect = e & OKEffects;
    DropSource->GiveFeedback(lastEffect);
  }
  // Reached when the source still answers S_OK after the final release of the buttons.
  leave();
  return DRAGDROP_S_CANCEL;
}

}  // namespace Ole
