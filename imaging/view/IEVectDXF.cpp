/*
 * Reads DXF text and turns its LINE, CIRCLE and ARC entities into primitives in pixel coordinates,
 * scaled evenly to fit a given width and height. A line source delivers text from memory or a
 * file; TDXFReader joins lines into pairs of group code and value and tracks the current section.
 * The extents in the header set the scale, so they have to precede the entities they apply to. The
 * import functions collect the primitives first and then add them to the store, including those
 * read before an error.
 */
#include "imaging/view/IEVectDXF.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "imaging/view/IEVectMath.h"
#include "imaging/view/IEVectObjects.h"

namespace {

using IEVectMath::Pi;

// Lines of the text, ending in LF or CR LF, each at most IEDXFMaxLine bytes.
class TLineSource {
 public:
  virtual ~TLineSource() = default;
  // 1 a line, 0 the end of the text, -1 a read error or an over-long line.
  virtual int Next(std::string& Line) = 0;
};

// Reads straight from the caller's memory, which must stay valid while this is in use. A final
// line break adds no empty line: "a\n" gives "a" and then the end. A CR stays in the line for Trim
// to remove.
class TBufferLines : public TLineSource {
 public:
  TBufferLines(const char* Data, size_t Size) : fData(Data), fSize(Size) {}
  int Next(std::string& Line) override {
    if (fPos >= fSize) return 0;
    const void* nl = std::memchr(fData + fPos, '\n', fSize - fPos);
    const size_t e = nl ? size_t(static_cast<const char*>(nl) - fData) : fSize;
    if (e - fPos > IEDXFMaxLine + 1) return -1;  // + 1: the CR of a CR LF ending
    Line.assign(fData + fPos, e - fPos);
    fPos = e < fSize ? e + 1 : e;
    return 1;
  }

 private:
  const char* fData;
  size_t fSize;
  size_t fPos = 0;
};

// Borrows the FILE; the caller closes it. A last line without a line break still counts as a line,
// whereas a read error in the middle of one does not.
class TFileLines : public TLineSource {
 public:
  explicit TFileLines(std::FILE* F) : fFile(F) {}
  int Next(std::string& Line) override {
    Line.clear();
    int c = std::getc(fFile);
    if (c == EOF) return std::ferror(fFile) ? -1 : 0;
    while (c != EOF && c != '\n') {
      // Bounds the memory taken by a file that has no line breaks.
      if (Line.size() > IEDXFMaxLine + 1) return -1;
      Line.push_back(char(c));
      c = std::getc(fFile);
    }
    if (c == EOF && std::ferror(fFile)) return -1;
    return 1;
  }

 private:
  std::FILE* fFile;
};

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::optional<int32_t> ParseInt(std::string_view s) {
  s = Trim(s);
  // from_chars does not accept a leading plus. The whole text must be a number: " +10" gives 10,
  // "10.0" gives nothing.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A finite number with "." as decimal separator, whatever the locale.
std::optional<double> ParseNumber(std::string_view s) {
  s = Trim(s);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // from_chars also accepts "inf" and "nan"; the finite test keeps them out of the coordinate
  // arithmetic.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Runs once over one source and appends to Out. Anything it does not know is skipped; malformed
// pairs, bad numbers and coordinates beyond int32 end the run with false, leaving in Out what was
// found so far.
class TDXFReader {
 public:
  TDXFReader(TLineSource& Src, int32_t W, int32_t H, std::vector<TIEDXFPrimitive>& Out)
      : fSrc(Src), fW(W), fH(H), fOut(Out) {}

  bool Run() {
    // Sets up a scale from the default extents, for a text that gives none.
    if (!ComputeScale()) return false;
    for (;;) {
      int32_t code;
      std::string value;
      const int r = ReadPair(code, value, -1);
      // The end of the text between two pairs is a normal end; no EOF entry is required.
      if (r == 0) return true;
      if (r < 0) return false;
      if (!Dispatch(code, value)) return false;
    }
  }

 private:
  // 1 a pair, 0 the end of the text before a pair, -1 an error (also a code without value).
  int ReadPair(int32_t& Code, std::string& Value, int32_t NotInteger) {
    // A pair handed back by ReadValues is delivered again before any new line is read.
    if (fPending) {
      Code = fPendingCode, Value = std::move(fPendingValue);
      fPending = false;
      return 1;
    }
    std::string line;
    int r = fSrc.Next(line);
    if (r <= 0) return r;
    Code = ParseInt(line).value_or(NotInteger);
    r = fSrc.Next(Value);
    return r == 1 ? 1 : -1;
  }

  bool ComputeScale() {
    const double dy = fMaxY - fMinY + 1, dx = fMaxX - fMinX + 1;
    // Extents turned around or collapsed below one unit leave no meaningful scale.
    if (!(dy > 0) || !(dx > 0)) return false;
    // The smaller ratio keeps the proportions and fits both axes. For extents 0..1000 in 800 x 600
    // it is 600/1001, about 0.599; the height becomes 599 and fOffsetY 1, so y 0 maps to row 599
    // and y 1000 to row 0.
    fScale = std::min(fH / dy, fW / dx);
    if (!std::isfinite(fScale)) return false;
    const auto t = TruncToInt((fMaxY - fMinY) * fScale);
    if (!t) return false;
    const int64_t off = int64_t(fH) - *t;
    if (off < INT32_MIN || off > INT32_MAX) return false;
    fOffsetY = int32_t(off);
    return true;
  }

  static std::optional<int64_t> TruncToInt(double v) {
    // The bounds are those of the truncated value: -2147483648.5 still fits int32 after
    // truncation. The 64-bit result lets callers subtract without overflow.
    if (!std::isfinite(v) || v <= -2147483649.0 || v >= 2147483648.0) return std::nullopt;
    return int64_t(std::trunc(v));
  }
  // Expects x with fMinX already taken off, as MapY expects y without fMinY.
  std::optional<int32_t> MapX(double x) {
    auto t = TruncToInt(x * fScale);
    if (!t) return std::nullopt;
    return int32_t(*t);
  }
  std::optional<int32_t> MapY(double y) {
    auto t = TruncToInt(y * fScale);
    if (!t) return std::nullopt;
    // DXF's y axis points up and pixel rows count down, hence the subtraction from the height.
    const int64_t v = int64_t(fH) - *t - fOffsetY;
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return int32_t(v);
  }

  // Reads the pairs of one entity until each wanted code was seen once (the first wins).
  // 1 all found; 0 a code 0 came first (kept for the main loop: the entity is dropped);
  // -1 a read error, a bad number or the end of the text inside the entity.
  template <size_t N>
  int ReadValues(const std::array<int32_t, N>& Codes, std::array<double, N>& Values) {
    std::array<bool, N> seen{};
    size_t left = N;
    while (left > 0) {
      int32_t code;
      std::string value;
      const int r = ReadPair(code, value, -2);
      if (r <= 0) return -1;
      if (code == 0) {
        // Code 0 opens the next entity, so the pair is put back; swallowing it would lose that
        // entity as well.
        fPending = true, fPendingCode = code, fPendingValue = std::move(value);
        return 0;
      }
      // Repeated codes are ignored once seen. Reading stops at the last wanted value, and Dispatch
      // passes over the entity's remaining pairs because their codes are not 0.
      for (size_t i = 0; i < N; ++i) {
        if (Codes[i] != code || seen[i]) continue;
        const auto v = ParseNumber(value);
        if (!v) return -1;
        Values[i] = *v, seen[i] = true, --left;
        break;
      }
    }
    return 1;
  }

  bool Dispatch(int32_t Code, const std::string& RawValue) {
    const std::string_view value = Trim(RawValue);
    if (Code == 9 && fSection == 1) {
      if (value != "$EXTMIN" && value != "$EXTMAX") return true;
      std::array<double, 2> v{};
      const int r = ReadValues(std::array<int32_t, 2>{10, 20}, v);
      if (r < 0) return false;
      if (r == 0) return true;
      // The scale is not recomputed here: a minimum of 5000 against the default maximum of 1000
      // would give a width of -3999 and fail. It waits for $EXTMAX, which therefore has to come
      // second.
      if (value == "$EXTMIN") {
        fMinX = v[0], fMinY = v[1];
        return true;
      }
      fMaxX = v[0], fMaxY = v[1];
      return ComputeScale();
    }
    if (Code != 0) return true;
    if (value == "SECTION") {
      int32_t code;
      std::string name;
      if (ReadPair(code, name, -1) != 1) return false;
      static constexpr std::string_view kSections[] = {"HEADER", "BLOCKS", "ENTITIES", "OBJECTS"};
      static constexpr int32_t kIds[] = {1, 4, 5, 6};
      // Contents of an unlisted section are ignored. Only sections 1 and 5 are acted on.
      fSection = 0;
      const std::string_view n = Trim(name);
      if (code == 2) {
        if (n == "CLASSES") fSection = 2;
        if (n == "TABLES") fSection = 3;
        for (size_t i = 0; i < 4; ++i)
          if (n == kSections[i]) fSection = kIds[i];
      }
      return true;
    }
    if (fSection != 5) return true;
    if (value == "LINE") {
      std::array<double, 4> v{};
      const int r = ReadValues(std::array<int32_t, 4>{10, 20, 11, 21}, v);
      // An incomplete entity (0) is dropped and reading goes on; an error (-1) stops the run.
      if (r <= 0) return r == 0;
      const auto x1 = MapX(v[0] - fMinX), y1 = MapY(v[1] - fMinY), x2 = MapX(v[2] - fMinX), y2 = MapY(v[3] - fMinY);
      if (!x1 || !y1 || !x2 || !y2) return false;
      fOut.push_back({iekLINE, *x1, *y1, *x2, *y2, 0, 0});
      return true;
    }
    const bool arc = value == "ARC";
    if (value == "CIRCLE" || arc) {
      std::array<double, 5> v{};
      int r;
      if (arc) {
        r = ReadValues(std::array<int32_t, 5>{10, 20, 40, 50, 51}, v);
      } else {
        std::array<double, 3> c{};
        r = ReadValues(std::array<int32_t, 3>{10, 20, 40}, c);
        v = {c[0], c[1], c[2], 0, 0};
      }
      if (r <= 0) return r == 0;
      const double cx = v[0] - fMinX, cy = v[1] - fMinY, rad = v[2];
      // At scale 1 with extents 0..1000 and a height of 1001, centre (100,200) and radius 50 give
      // x 50 to 150 and y 850 to 750. The flipped axis swaps the y values, so the box is put in
      // order below.
      const auto x1 = MapX(cx - rad), x2 = MapX(cx + rad), y1 = MapY(cy - rad), y2 = MapY(cy + rad);
      if (!x1 || !y1 || !x2 || !y2) return false;
      TIEDXFPrimitive p{arc ? iekARC : iekELLIPSE, std::min(*x1, *x2), std::min(*y1, *y2), std::max(*x1, *x2),
                        std::max(*y1, *y2), 0, 2 * Pi};
      // Flipping the y axis also reverses the sense of rotation, so degrees become 2 Pi minus the
      // angle in radians: 90 gives 1.5 Pi.
      if (arc) p.a1 = 2 * Pi - v[3] * Pi / 180, p.a2 = 2 * Pi - v[4] * Pi / 180;
      fOut.push_back(p);
      return true;
    }
    return true;
  }

  TLineSource& fSrc;
  int32_t fW, fH;
  std::vector<TIEDXFPrimitive>& fOut;
  int32_t fSection = 0;
  // These extents hold until the header replaces them.
  double fMinX = 0, fMinY = 0, fMaxX = 1000, fMaxY = 1000;
  double fScale = 0;
  int32_t fOffsetY = 0;
  bool fPending = false;
  int32_t fPendingCode = 0;
  std::string fPendingValue;
};

bool AddAll(TIEVectObjects& Objects, const std::vector<TIEDXFPrimitive>& Items) {
  // Starts as a copy of the store's template, so attributes not set below follow it.
  TIEVObject rec = Objects.Template();
  rec.BeginShape = iesNONE, rec.EndShape = iesNONE;
  rec.ShapeWidth = 10, rec.ShapeHeight = 20, rec.PenWidth = 1;
  rec.LabelPosition = ielEnd, rec.LabelBorder = ielRectangle;
  rec.DrawnLabelBox = {0, 0, 0, 0};
  for (const TIEDXFPrimitive& p : Items) {
    rec.Kind = p.Kind;
    rec.x1 = p.x1, rec.y1 = p.y1, rec.x2 = p.x2, rec.y2 = p.y2;
    if (p.Kind == iekARC) rec.a1 = p.a1, rec.a2 = p.a2;
    Objects.AddObjectFromRecord(rec);
  }
  return true;
}

bool Import(TIEVectObjects& Objects, TLineSource& Src, int32_t W, int32_t H) {
  std::vector<TIEDXFPrimitive> items;
  const bool ok = TDXFReader(Src, std::max(W, 0), std::max(H, 0), items).Run();
  // Runs even when ok is false: the entities read before the error are kept, and the caller learns
  // of it from the result.
  AddAll(Objects, items);
  if (Objects.OnUpdate) Objects.OnUpdate();
  return ok;
}

}  // namespace

// Appends to Out without clearing it, and treats a negative size as 0.
bool ParseDXF(const char* Data, size_t Size, int32_t W, int32_t H, std::vector<TIEDXFPrimitive>& Out) {
  TBufferLines src(Data, Size);
  return TDXFReader(src, std::max(W, 0), std::max(H, 0), Out).Run();
}

bool ImportDXFFromBuffer(TIEVectObjects& Objects, const char* Data, size_t Size, int32_t W, int32_t H) {
  TBufferLines src(Data, Size);
  return Import(Objects, src, W, H);
}

bool ImportDXF(TIEVectObjects& Objects, const std::string& FileName, int32_t W, int32_t H) {
  // Closes the file on every return, after the line source that borrows it is gone.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(FileName.c_str(), "rb"), &std::fclose);
  if (!f) {
    // Listeners are notified even when the file cannot be opened, as after any other import.
    if (Objects.OnUpdate) Objects.OnUpdate();
    return false;
  }
  TFileLines src(f.get());
  return Import(Objects, src, W, H);
}
