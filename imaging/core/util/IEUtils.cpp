#include "imaging/core/util/IEUtils.h"

#include <sys/stat.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <numbers>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <random>

#include "framework/SysUtils.h"
#include "imaging/core/util/IEImageLimits.h"
#include "imaging/core/util/IEStreams.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// ---- Bits, bytes and rows -------------------------------------------------------------

int32_t TIFFFieldTypeSize(int32_t FieldType) {
  static const int8_t sizes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 1, 1, 8, 8, 8};
  return FieldType >= 1 && FieldType <= 18 ? sizes[FieldType] : 0;
}

void CodecColorToRGB(const TIECodecColor& Src, TRGB& Dst) { Dst = TRGB{Src.b, Src.g, Src.r}; }
void RGBToCodecColor(const TRGB& Src, TIECodecColor& Dst) { Dst = TIECodecColor{Src.b, Src.g, Src.r}; }

int32_t CountMaskBits(uint32_t Mask) {
  if (Mask == 0) return 0;
  Mask >>= __builtin_ctz(Mask);
  int32_t n = 0;
  while (Mask & 1) {
    ++n;
    Mask >>= 1;
  }
  return n;
}

int32_t CeilLog2(int32_t Value) {
  if (Value == 0) return -1;
  uint32_t v = uint32_t(Value);
  int32_t high = 31 - __builtin_clz(v);
  return (v & (v - 1)) == 0 ? high : high + 1;
}

int64_t ComputeRowLen(int32_t Width, int32_t BitCount, int32_t Align) {
  int64_t bits = int64_t(Width) * int64_t(BitCount);
  if (Align == 32) return ((bits + 31) >> 5) * 4;
  if (Align <= 0) return 0;
  return ((bits + Align - 1) / Align) * (Align / 8);
}

int32_t VclPixelFormatToBitCount(TPixelFormat PixelFormat) {
  switch (PixelFormat) {
    case pf1bit: return 1;
    case pf4bit: return 4;
    case pf8bit: return 8;
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 0;
  }
}

TIEPixelFormat VclPixelFormatToIEPixelFormat(TPixelFormat PixelFormat) {
  switch (PixelFormat) {
    case pf1bit: return ie1g;
    case pf4bit:
    case pf8bit: return ie8p;
    default: return ie24RGB;
  }
}

int64_t TBitmapRowLen(int32_t Width, TPixelFormat PixelFormat) {
  return ComputeRowLen(Width, VclPixelFormatToBitCount(PixelFormat), 32);
}

namespace {
struct TBitReverseTable {
  uint8_t t[256];
  TBitReverseTable() {
    for (int i = 0; i < 256; ++i) {
      uint8_t r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= uint8_t(0x80 >> b);
      t[i] = r;
    }
  }
};
const TBitReverseTable BitReverse;
}  // namespace

void ReverseByteBits(uint8_t& B) { B = BitReverse.t[B]; }

void ReverseDWordBits(uint32_t& D) {
  D = (uint32_t(BitReverse.t[D & 0xFF]) << 24) | (uint32_t(BitReverse.t[(D >> 8) & 0xFF]) << 16) |
      (uint32_t(BitReverse.t[(D >> 16) & 0xFF]) << 8) | uint32_t(BitReverse.t[D >> 24]);
}

uint16_t SwapWord(uint16_t Value) { return __builtin_bswap16(Value); }
uint32_t SwapDWord(uint32_t Value) { return __builtin_bswap32(Value); }
int64_t SwapInt64(int64_t Value) { return int64_t(__builtin_bswap64(uint64_t(Value))); }

void SwapWordArray(void* P, int32_t Count) {
  auto* b = static_cast<uint8_t*>(P);
  for (int32_t i = 0; i < Count; ++i) std::swap(b[2 * i], b[2 * i + 1]);
}

void SwapDWordArray(void* P, int32_t Count) {
  auto* b = static_cast<uint8_t*>(P);
  for (int32_t i = 0; i < Count; ++i) {
    std::swap(b[4 * i], b[4 * i + 3]);
    std::swap(b[4 * i + 1], b[4 * i + 2]);
  }
}

bool IsMMXSupported() {
#if defined(__x86_64__) || defined(__i386__)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  return (d & (1u << 23)) != 0;
#else
  return false;
#endif
}

// ---- Numbers and text -----------------------------------------------------------------

long double RealPower(double Base, double Exponent) {
  if (std::fabs(Exponent) < 2147483647.0 && Exponent == std::trunc(Exponent)) {
    int64_t n = int64_t(Exponent);
    if (Base == 0) return n == 0 ? 1 : 0;
    switch (n) {
      case 0: return 1;
      case 1: return Base;
      case 2: return (long double)Base * Base;
      case -1: return 1 / (long double)Base;
      case -2: return 1 / ((long double)Base * Base);
      default: break;
    }
    uint64_t e = uint64_t(n < 0 ? -n : n);
    long double result = 1, sq = Base;
    while (e) {
      if (e & 1) result *= sq;
      e >>= 1;
      if (e) sq *= sq;
    }
    return n < 0 ? 1 / result : result;
  }
  if (Base == 0 && std::fabs(Exponent) >= 2147483647.0) return 0;
  return std::exp((long double)Exponent * std::log((long double)Base));
}

int32_t SaturatedWhole(double X) {
  if (std::isnan(X)) return 0;
  return int32_t(std::clamp(std::trunc(X), double(INT32_MIN), double(INT32_MAX)));
}

int32_t FloorInt(long double X) {
  auto t = int32_t(std::trunc(X));
  return (X < 0 && X != std::trunc(X)) ? t - 1 : t;
}

void FloatToRational(int32_t& Num, int32_t& Den, double Value, double Tolerance) {
  const int32_t s = Value < 0 ? -1 : 1;
  const double v = std::fabs(Value);
  if (std::isnan(v)) {
    Num = 0;
    Den = 1;
    return;
  }
  if (v == std::trunc(v) && v <= 2147483647.0) {
    Num = s * int32_t(v);
    Den = 1;
    return;
  }
  if (v < 1e-19) {
    Num = s;
    Den = 999999999;
    return;
  }
  if (v > 1e19 || v > 2147483647.0) {
    Num = s * 999999999;
    Den = 1;
    return;
  }
  const double limit = 2147483647.0;
  double r = v;
  double h = std::trunc(v), k = 1, kprev = 0;
  while (true) {
    double frac = r - std::trunc(r);
    if (frac <= 0) break;
    r = 1 / frac;
    double a = std::trunc(r);
    double newk = a * k + kprev;
    double newh = std::trunc(v * newk + 0.5);
    if (!(newk <= limit) || !(newh <= limit)) break;
    kprev = k;
    k = newk;
    h = newh;
    if (std::fabs(v - h / k) < Tolerance || r == std::trunc(r)) break;
  }
  Num = s * int32_t(h);
  Den = int32_t(k);
}

int64_t IERound(double X) {
  double r = std::nearbyint(X);  // the default rounding mode rounds halves to even
  if (std::fabs(X - std::trunc(X)) == 0.5) r = 2 * std::nearbyint(X / 2);
  return int64_t(r);
}

namespace {
std::atomic<char> gDecimalSeparator{'.'};

// General text with the given significant digits and decimal character: fixed notation
// for exponents -5 < e < digits, else d.dddE[-]x, trailing zeros dropped.
std::string GeneralText(long double Value, int Precision, char Separator) {
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value < 0 ? "-INF" : "INF";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::general, Precision);
  std::string s(buf, res.ptr);
  if (s == "-0") s = "0";
  auto e = s.find('e');
  if (e != std::string::npos) {
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool neg = !exp.empty() && exp[0] == '-';
    size_t i = (!exp.empty() && (exp[0] == '-' || exp[0] == '+')) ? 1 : 0;
    while (i + 1 < exp.size() && exp[i] == '0') ++i;
    s = mant + "E" + (neg ? "-" : "") + exp.substr(i);
  }
  for (auto& c : s)
    if (c == '.') c = Separator;
  return s;
}

std::string DotText(long double Value) {
  std::string s = GeneralText(Value, 15, GetDecimalSeparator());
  char sep = GetDecimalSeparator();
  for (auto& c : s)
    if (c == ',' || c == sep) c = '.';
  return s;
}
}  // namespace

char GetDecimalSeparator() { return gDecimalSeparator.load(std::memory_order_relaxed); }
void SetDecimalSeparator(char Value) { gDecimalSeparator.store(Value, std::memory_order_relaxed); }

int64_t IEDaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void IECivilFromDays(int64_t z, int32_t& y, int32_t& m, int32_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = int32_t(doy - (153 * mp + 2) / 5 + 1);
  m = int32_t(mp < 10 ? mp + 3 : mp - 9);
  y = int32_t(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

namespace {
std::mutex gDateFormatLock;
std::string gShortDateFormat = "yyyy-mm-dd";
std::atomic<char> gDateSeparator{'-'};


const int64_t kDateEpoch = IEDaysFromCivil(1899, 12, 30);
}  // namespace

std::string GetShortDateFormat() {
  std::lock_guard<std::mutex> lock(gDateFormatLock);
  return gShortDateFormat;
}
void SetShortDateFormat(const std::string& Value) {
  std::lock_guard<std::mutex> lock(gDateFormatLock);
  gShortDateFormat = Value;
}
char GetDateSeparator() { return gDateSeparator.load(std::memory_order_relaxed); }
void SetDateSeparator(char Value) { gDateSeparator.store(Value, std::memory_order_relaxed); }

std::string IEDateToStr(double Date) {
  if (!std::isfinite(Date) || std::fabs(Date) > 3e6) return {};
  int32_t y, m, d;
  IECivilFromDays(int64_t(std::floor(Date)) + kDateEpoch, y, m, d);
  const std::string fmt = GetShortDateFormat();
  std::string out;
  for (size_t i = 0; i < fmt.size();) {
    const char l = char(fmt[i] | 0x20);
    size_t n = 1;
    while (i + n < fmt.size() && char(fmt[i + n] | 0x20) == l && (l == 'y' || l == 'm' || l == 'd')) ++n;
    char buf[16];
    if (l == 'y') {
      std::snprintf(buf, sizeof buf, n <= 2 ? "%02d" : "%04d", n <= 2 ? y % 100 : y);
      out += buf;
    } else if (l == 'm' || l == 'd') {
      std::snprintf(buf, sizeof buf, n >= 2 ? "%02d" : "%d", l == 'm' ? m : d);
      out += buf;
    } else {
      out += fmt[i] == '/' ? GetDateSeparator() : fmt[i];
    }
    i += n;
  }
  return out;
}

bool IETryStrToDate(const std::string& Text, double& Date) {
  char order[3];
  int k = 0;
  for (char c : GetShortDateFormat()) {
    const char l = char(c | 0x20);
    if ((l == 'y' || l == 'm' || l == 'd') && (k == 0 || order[k - 1] != l)) {
      if (k == 3) return false;
      order[k++] = l;
    }
  }
  if (k != 3) return false;
  const char sep = GetDateSeparator();
  size_t a = 0, b = Text.size();
  while (a < b && Text[a] == ' ') ++a;
  while (b > a && Text[b - 1] == ' ') --b;
  int32_t y = 0, m = 0, d = 0;
  bool twoDigitYear = false;
  for (int part = 0; part < 3; ++part) {
    if (part > 0) {
      if (a >= b || Text[a] != sep) return false;
      ++a;
    }
    size_t e = a;
    while (e < b && e - a < 5 && Text[e] >= '0' && Text[e] <= '9') ++e;
    if (e == a || e - a > 4) return false;
    const int32_t v = std::atoi(Text.substr(a, e - a).c_str());
    if (order[part] == 'y') {
      y = v;
      twoDigitYear = e - a <= 2;
    } else {
      (order[part] == 'm' ? m : d) = v;
    }
    a = e;
  }
  if (a != b) return false;
  if (twoDigitYear) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    const int32_t current = tm.tm_year + 1900;
    y += current - current % 100;
    if (y > current + 49) y -= 100;
    if (y < current - 50) y += 100;
  }
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  static const int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return false;
  Date = double(IEDaysFromCivil(y, m, d) - kDateEpoch);
  return true;
}

std::string FloatToStrG(long double Value) { return GeneralText(Value, 15, GetDecimalSeparator()); }
std::string FloatToStrDotA(long double Value) { return DotText(Value); }
std::string FloatToStrDot(long double Value) { return DotText(Value); }
std::string FloatToStrDotW(long double Value) { return DotText(Value); }

std::string FloatToStrFmt(long double Value, TFloatFormat Format, int32_t Precision, int32_t Digits) {
  Precision = std::clamp(Precision, 1, 18);
  Digits = std::clamp(Digits, 0, 18);
  char sep = GetDecimalSeparator();
  if (std::isnan(Value) || std::isinf(Value) || Format == ffGeneral) return GeneralText(Value, Precision, sep);
  char buf[512];
  if (Format == ffExponent) {
    auto res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::scientific, Precision - 1);
    std::string s(buf, res.ptr);
    auto e = s.find('e');
    std::string mant = s.substr(0, e), exp = s.substr(e + 1);
    char sign = exp[0];
    std::string digits = exp.substr(1);
    while (digits.size() > 1 && digits[0] == '0') digits.erase(0, 1);
    if (int32_t(digits.size()) < Digits) digits = std::string(size_t(Digits) - digits.size(), '0') + digits;
    for (auto& c : mant)
      if (c == '.') c = sep;
    return mant + "E" + sign + digits;
  }
  auto res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::fixed, Digits);
  std::string s(buf, res.ptr);
  if (Format == ffNumber || Format == ffCurrency) {
    size_t start = s[0] == '-' ? 1 : 0;
    size_t dot = s.find('.');
    size_t intEnd = dot == std::string::npos ? s.size() : dot;
    std::string grouped = s.substr(0, start);
    for (size_t i = start; i < intEnd; ++i) {
      if (i > start && (intEnd - i) % 3 == 0) grouped += ',';
      grouped += s[i];
    }
    s = grouped + s.substr(intEnd);
  }
  for (auto& c : s)
    if (c == '.') c = sep;
  return s;
}

std::string FloatToStrDecimals(int32_t Decimals, bool StripZeros, long double Value) {
  Decimals = std::clamp(Decimals, 0, 18);
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::fixed, Decimals);
  std::string s(buf, res.ptr);
  char sep = GetDecimalSeparator();
  for (auto& c : s)
    if (c == '.') c = sep;
  if (StripZeros && s.find('.') != std::string::npos)
    while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

std::string RGBToText(const TRGB& Color) {
  return std::to_string(Color.r) + ", " + std::to_string(Color.g) + ", " + std::to_string(Color.b);
}

namespace {
std::string Trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && uint8_t(s[a]) <= ' ') ++a;
  while (b > a && uint8_t(s[b - 1]) <= ' ') --b;
  return s.substr(a, b - a);
}
}  // namespace

TRGB TextToRGB(const std::string& Text) {
  std::vector<std::string> fields;
  size_t start = 0;
  while (true) {
    size_t p = Text.find(',', start);
    fields.push_back(Text.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  if (fields.size() < 3) return TRGB{};
  auto ch = [&](int i) { return uint8_t(StrToIntDef(Trimmed(fields[size_t(i)]), 0) & 0xFF); };
  return MakeRGB(ch(0), ch(1), ch(2));
}

std::string BoolToText(bool Value) { return Value ? "1" : "0"; }

bool TextToBool(const std::string& Text) {
  std::string u = Text;
  for (auto& c : u) c = char(std::toupper(uint8_t(c)));
  return u == "1" || u == "TRUE" || u == "T";
}

std::string RemoveControlChars(const std::string& Text) {
  std::string r;
  r.reserve(Text.size());
  for (char c : Text)
    if (uint8_t(c) >= 32 && uint8_t(c) != 127) r += c;
  return r;
}

bool ColorsWithinTolerance(int32_t Tolerance, TColor Color1, TColor Color2) {
  return std::abs(int(GetRValue(Color1)) - int(GetRValue(Color2))) <= Tolerance &&
         std::abs(int(GetGValue(Color1)) - int(GetGValue(Color2))) <= Tolerance &&
         std::abs(int(GetBValue(Color1)) - int(GetBValue(Color2))) <= Tolerance;
}

namespace {
int32_t Clamp255(double v) { return std::clamp(int32_t(std::trunc(v)), 0, 255); }
}  // namespace

void RGBToYCbCr(TColor Color, int32_t& Y, int32_t& Cb, int32_t& Cr) {
  double R = GetRValue(Color), G = GetGValue(Color), B = GetBValue(Color);
  Y = Clamp255(0.299 * R + 0.587 * G + 0.114 * B);
  Cb = Clamp255(-0.16874 * R - 0.33126 * G + 0.5 * B + 128);
  Cr = Clamp255(0.5 * R - 0.41869 * G - 0.08131 * B + 128);
}

void YCbCrToRGB(TRGB& Color, int32_t Y, int32_t Cb, int32_t Cr) {
  Color.r = uint8_t(Clamp255(Y + 1.402 * (Cr - 128)));
  Color.g = uint8_t(Clamp255(Y - 0.34414 * (Cb - 128) - 0.71414 * (Cr - 128)));
  Color.b = uint8_t(Clamp255(Y + 1.772 * (Cb - 128)));
}

std::string TrimA(const std::string& S) { return Trimmed(S); }

std::string LowerCaseA(const std::string& S) {
  std::string r = S;
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

std::string IntToStrA(int64_t Value) { return std::to_string(Value); }
int32_t StrToIntDefA(const std::string& S, int32_t Default) { return StrToIntDef(S, Default); }

std::string CopyA(const std::string& S, int32_t Index, int32_t Count) {
  if (Index < 1) Index = 1;
  if (Count <= 0 || size_t(Index) > S.size()) return "";
  return S.substr(size_t(Index - 1), size_t(Count));
}

std::string IntToHexA(int64_t Value, int32_t Digits) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, uint64_t(Value), 16);
  std::string s(buf, res.ptr);
  for (auto& c : s) c = char(std::toupper(uint8_t(c)));
  if (int32_t(s.size()) < Digits) s = std::string(size_t(Digits) - s.size(), '0') + s;
  return s;
}

int32_t PosA(const std::string& SubStr, const std::string& S) {
  if (SubStr.empty()) return 0;
  size_t p = S.find(SubStr);
  return p == std::string::npos ? 0 : int32_t(p + 1);
}

char* StrDupA(const char* S) {
  if (!S) return nullptr;
  size_t n = std::strlen(S) + 1;
  auto* p = static_cast<char*>(std::malloc(n));
  if (p) std::memcpy(p, S, n);
  return p;
}

char16_t* StrDupW(const char16_t* S) {
  if (!S) return nullptr;
  size_t n = 0;
  while (S[n]) ++n;
  auto* p = static_cast<char16_t*>(std::malloc((n + 1) * sizeof(char16_t)));
  if (p) std::memcpy(p, S, (n + 1) * sizeof(char16_t));
  return p;
}

// ---- Files, names and addresses -------------------------------------------------------

void MakeTempFileName(const std::string& Prefix, const std::string& Path, std::string& Name) {
  static std::mt19937 rng{std::random_device{}()};
  static std::mutex lock;
  do {
    uint32_t n;
    {
      std::lock_guard guard(lock);
      n = uint32_t(rng() % 0x7FFFFFFFu);
    }
    Name = Path + Prefix + "-" + IntToHexA(n, 8) + ".tmp";
  } while (FileExistsU(Name));
}

bool FileExistsU(const std::string& Name) {
  struct stat st {};
  return !Name.empty() && ::stat(Name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool WideFileExists(const std::string& Name) { return FileExistsU(Name); }

std::string ExtractFileExtLower(const std::string& FileName, bool WithDot) {
  size_t p = FileName.find_last_of("./\\:");
  if (p == std::string::npos || FileName[p] != '.') return "";
  std::string ext = LowerCaseA(FileName.substr(WithDot ? p : p + 1));
  return ext;
}
std::string ExtractFileExtLowerA(const std::string& FileName, bool WithDot) { return ExtractFileExtLower(FileName, WithDot); }
std::string ExtractFileExtLowerW(const std::string& FileName, bool WithDot) { return ExtractFileExtLower(FileName, WithDot); }

bool IsExtInList(const std::string& Ext, const std::string& List) {
  if (Ext.size() < 2) return false;
  std::string e = LowerCaseA(Ext);
  if (e[0] != '.') e = "." + e;
  return (LowerCaseA(List) + ";").find(e + ";") != std::string::npos;
}

bool IsFileExtInList(const std::string& FileName, const std::string& List) {
  return IsExtInList(ExtractFileExtLower(FileName, true), List);
}

int32_t GetURLKind(const std::string& FileName) {
  std::string l = LowerCaseA(FileName.substr(0, 8));
  if (l.rfind("http://", 0) == 0) return 1;
  if (l.rfind("https://", 0) == 0) return 2;
  if (l.rfind("ftp://", 0) == 0) return 3;
  return 0;
}

// ---- Memory and system ----------------------------------------------------------------

int64_t GetPhysicalMemory(bool Available) {
  if (Available) {
    std::ifstream f("/proc/meminfo");
    std::string key;
    int64_t kb;
    std::string unit;
    while (f >> key >> kb >> unit)
      if (key == "MemAvailable:") return kb * 1024;
  }
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return 0;
  return int64_t(Available ? si.freeram : si.totalram) * int64_t(si.mem_unit);
}

void* GlobalAllocZero(int64_t Bytes) {
  if (Bytes < 0) return nullptr;
  return std::calloc(size_t(std::max<int64_t>(Bytes, 1)), 1);
}

void GlobalFreeAndNil(void*& P) {
  std::free(P);
  P = nullptr;
}

namespace {
// The tag sits in front of the block; 16 bytes keep the block aligned as malloc's is.
constexpr size_t BigTagSize = 16;
}  // namespace

void* BigGetMem(int64_t Size) {
  if (Size < 0 || !IEImageBytesAllowed(Size)) return nullptr;
  uint8_t* p;
  uint8_t tag;
  if (Size < 0x100000) {
    p = static_cast<uint8_t*>(std::malloc(size_t(Size) + BigTagSize));
    tag = 0;
  } else {
    p = nullptr;
    tag = 1;
  }
  if (!p) {
    p = static_cast<uint8_t*>(std::calloc(size_t(Size) + BigTagSize, 1));
    tag = 1;
  }
  if (!p) return nullptr;
  p[0] = tag;
  return p + BigTagSize;
}

void BigFreeMem(void*& P) {
  if (!P) return;
  std::free(static_cast<uint8_t*>(P) - BigTagSize);
  P = nullptr;
}

void TryGetMem(void*& P, int64_t Size) {
  P = (Size >= 0 && IEImageBytesAllowed(Size)) ? std::malloc(size_t(std::max<int64_t>(Size, 1))) : nullptr;
}

void CopyListItems(const std::vector<void*>& Src, std::vector<void*>& Dst) { Dst = Src; }

bool IsRemoteSession() { return false; }

int32_t IECosineTab[256];

void BuildCosineWeights() {
  for (int i = 0; i < 256; ++i) IECosineTab[i] = int32_t(IERound(64 - 64 * std::cos(i * std::numbers::pi / 255)));
}

namespace {
// Filled when the program loads as well, so that pictures drawn by a program that never
// starts the library see the same weights; the start-up step writes the same values again.
[[maybe_unused]] const bool gCosineWeightsBuilt = (BuildCosineWeights(), true);
}  // namespace

// ---- Encodings ------------------------------------------------------------------------

namespace {
const char B64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

void Base64EncodeStream(TStream& Source, TStream& Dest, int32_t LineLength) {
  const double groupsPerLine = double(LineLength) / 4.0;
  constexpr size_t InChunk = 3 * 21840;  // a multiple of 3
  std::vector<uint8_t> in(InChunk);
  std::string out;
  out.reserve(InChunk / 3 * 4 + InChunk / 3 * 2 + 8);
  size_t have = 0;  // bytes waiting in `in`
  int32_t lineGroups = 0;
  bool eof = false;
  auto flush = [&] {
    if (!out.empty()) Dest.WriteBuffer(out.data(), int64_t(out.size()));
    out.clear();
  };
  while (!eof || have > 0) {
    while (!eof && have < InChunk) {
      int32_t n = Source.Read(in.data() + have, int32_t(InChunk - have));
      if (n <= 0)
        eof = true;
      else
        have += size_t(n);
    }
    size_t full = eof ? have : have - have % 3;
    size_t i = 0;
    for (; i + 3 <= full; i += 3) {
      uint32_t v = (uint32_t(in[i]) << 16) | (uint32_t(in[i + 1]) << 8) | in[i + 2];
      char g[4] = {B64Alphabet[v >> 18], B64Alphabet[(v >> 12) & 63], B64Alphabet[(v >> 6) & 63], B64Alphabet[v & 63]};
      out.append(g, 4);
      if (++lineGroups >= groupsPerLine) {
        out += "\r\n";
        lineGroups = 0;
      }
    }
    if (eof && i < full) {
      size_t rest = full - i;
      uint32_t v = uint32_t(in[i]) << 16;
      if (rest == 2) v |= uint32_t(in[i + 1]) << 8;
      char g[4] = {B64Alphabet[v >> 18], B64Alphabet[(v >> 12) & 63], rest == 2 ? B64Alphabet[(v >> 6) & 63] : '=', '='};
      out.append(g, 4);
      ++lineGroups;
      i = full;
    }
    if (eof && lineGroups > 0) {
      out += "\r\n";
      lineGroups = 0;
    }
    std::memmove(in.data(), in.data() + i, have - i);
    have -= i;
    flush();
    if (eof) break;
  }
}

void Base64DecodeStream(TStream& Source, TMemoryStream& Dest) {
  static const auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[uint8_t(B64Alphabet[i])] = int8_t(i);
    t['\b'] = t['\n'] = t['\r'] = t[' '] = -2;  // skipped
    t['='] = -3;
    return t;
  }();
  TIEBufferedReadStream in(Source, 8192, true);
  std::vector<uint8_t> chunk(8192);
  std::string out;
  out.reserve(16384);
  uint32_t acc = 0;
  int32_t taken = 0, data = 0;  // characters of the current group, data characters among them
  bool padded = false;
  auto endGroup = [&] {
    uint8_t b[3] = {uint8_t(acc >> 16), uint8_t(acc >> 8), uint8_t(acc)};
    int32_t n = taken == 4 && !padded ? 3 : std::max(0, data - 1);
    out.append(reinterpret_cast<char*>(b), size_t(n));
    acc = 0;
    taken = data = 0;
    padded = false;
  };
  while (true) {
    int32_t n = in.Read(chunk.data(), int32_t(chunk.size()));
    if (n <= 0) break;
    for (int32_t i = 0; i < n; ++i) {
      int8_t v = table[chunk[size_t(i)]];
      if (v == -2) continue;
      if (v == -3) padded = true;
      acc = (acc << 6) | uint32_t(v >= 0 ? v : 0);
      if (!padded) ++data;
      if (++taken == 4) endGroup();
    }
    if (out.size() >= 8192) {
      Dest.WriteBuffer(out.data(), int64_t(out.size()));
      out.clear();
    }
  }
  if (taken > 0) {
    acc <<= 6 * (4 - taken);
    endGroup();
  }
  if (!out.empty()) Dest.WriteBuffer(out.data(), int64_t(out.size()));
}

int32_t Ascii85Encode(const uint8_t*& Src, int32_t Count, uint8_t*& Dst, int32_t& Written) {
  uint8_t* start = Dst;
  int32_t line = 0;
  auto put = [&](uint8_t c) {
    *Dst++ = c;
    if (++line > 74) {
      *Dst++ = '\r';
      *Dst++ = '\n';
      line = 0;
    }
  };
  while (Count > 0) {
    int32_t n = std::min(4, Count);
    uint32_t v = 0;
    for (int32_t i = 0; i < 4; ++i) v = (v << 8) | (i < n ? Src[i] : 0);
    Src += n;
    Count -= n;
    if (n == 4 && v == 0) {
      put('z');
      ++Written;
      continue;
    }
    uint8_t digits[5];
    for (int i = 4; i >= 0; --i) {
      digits[i] = uint8_t(v % 85 + 33);
      v /= 85;
    }
    for (int32_t i = 0; i <= n; ++i) put(digits[i]);
    Written += n + 1;
  }
  const char tail[] = "~>\r\n";
  std::memcpy(Dst, tail, 4);
  Dst += 4;
  return int32_t(Dst - start);
}

int32_t PSRunLengthEncode(const uint8_t* Src, int32_t Count, uint8_t* Dst) {
  int32_t o = 0, i = 0;
  while (i < Count) {
    int32_t run = 1;
    while (i + run < Count && run < 128 && Src[i + run] == Src[i]) ++run;
    if (run >= 2) {
      Dst[o++] = uint8_t(257 - run);
      Dst[o++] = Src[i];
      i += run;
      continue;
    }
    int32_t k = i + 1;
    while (k < Count && k - i < 128 && Src[k] != Src[k - 1]) ++k;
    Dst[o++] = uint8_t(k - i - 1);
    std::memcpy(Dst + o, Src + i, size_t(k - i));
    o += k - i;
    i = k;
  }
  Dst[o++] = 128;
  return o;
}

const char* FindXMPPacket(const char* Data, int32_t Length) {
  static const char Ident[] = "http://ns.adobe.com/xap/1.0/";
  if (!Data || Length < 30 || std::memcmp(Data, Ident, 24) != 0) return nullptr;
  const void* nul = std::memchr(Data, 0, size_t(Length));
  if (!nul) return nullptr;
  return static_cast<const char*>(nul) + 1;
}
