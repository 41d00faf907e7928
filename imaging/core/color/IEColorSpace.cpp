/*
 * Converts single pixels between 8-bit sRGB and byte-packed CIELab, and turns text into
 * floating-point numbers. The two colour routines mirror each other through linear RGB and XYZ,
 * but packing into bytes makes a round trip approximate. Text parsing is layered: the UTF-8 entry
 * converts and calls the default-returning one, which calls the strict parser up to twice. The
 * string helpers copy into buffers the caller provides. No state is kept between calls.
 */
#include "imaging/core/color/IEColorSpace.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "framework/EncodingTools.h"
#include "imaging/core/util/IEUtils.h"

// X and Z are divided by the white point's values; Y needs no division because its row of factors
// sums to 1. Greys therefore give three nearly equal f values, and a and b near 0.
TCIELab RGBToCIELab(const TRGB& rgb) {
  auto lin = [](uint8_t c) {
    double v = c / 255.0;
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  double R = lin(rgb.r), G = lin(rgb.g), B = lin(rgb.b);
  double X = (0.412453 * R + 0.35758 * G + 0.180423 * B) / 0.95047;
  double Y = 0.212671 * R + 0.71516 * G + 0.072169 * B;
  double Z = (0.019334 * R + 0.119193 * G + 0.950227 * B) / 1.08883;
  auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116.0; };
  double L = Y > 0.008856 ? 116 * f(Y) - 16 : 903.3 * Y;
  TCIELab r;
  r.l = uint8_t(int32_t(std::trunc(L * 2.55)));
  // The mask keeps the low byte of the truncated value: -86.2 becomes -86, then 170, and is -86
  // again as a signed byte.
  r.a = int8_t(uint8_t(int32_t(std::trunc(500 * (f(X) - f(Y)))) & 0xFF));
  r.b = int8_t(uint8_t(int32_t(std::trunc(200 * (f(Y) - f(Z)))) & 0xFF));
  return r;
}

TRGB CIELabToRGB(const TCIELab& lab) {
  double L = lab.l * 100.0 / 255.0;
  double fy = (L + 16) / 116;
  double fx = fy + lab.a / 500.0;
  double fz = fy - lab.b / 200.0;
  // Tests the cube instead of f, so the threshold is the same 0.008856 that the forward conversion
  // applies to t.
  auto inv = [](double f) {
    double f3 = f * f * f;
    return f3 > 0.008856 ? f3 : (f - 16.0 / 116.0) / 7.787;
  };
  double X = 0.95047 * inv(fx), Y = inv(fy), Z = 1.08883 * inv(fz);
  double R = 3.2406 * X - 1.5372 * Y - 0.4986 * Z;
  double G = -0.9689 * X + 1.8758 * Y + 0.0415 * Z;
  double B = 0.0557 * X - 0.204 * Y + 1.057 * Z;
  auto gamma = [](double v) {
    // Negative values, from colours outside sRGB, take the linear branch, so pow never gets a
    // negative base; the clamp then makes them 0.
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    return uint8_t(std::clamp<int64_t>(IERound(v * 255), 0, 255));
  };
  return MakeRGB(gamma(R), gamma(G), gamma(B));
}

TIEOpSys GetOpSys() { return ieosUnknown; }

bool AnsiTextToFloat(const char* Text, long double& Value) {
  if (!Text) return false;
  const char sep = GetDecimalSeparator();
  std::string_view s(Text);
  size_t a = 0, b = s.size();
  while (a < b && s[a] == ' ') ++a;
  while (b > a && s[b - 1] == ' ') --b;
  s = s.substr(a, b - a);
  // Validate the grammar first, building the C form with a point.
  std::string norm;
  size_t i = 0;
  bool neg = false;
  // The sign stays out of norm because from_chars refuses a leading plus; it is applied to the
  // result at the end.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  size_t digits = 0;
  while (i < s.size() && std::isdigit(uint8_t(s[i]))) norm += s[i++], ++digits;
  // A second separator is not consumed here and fails the end-of-text test below.
  if (i < s.size() && s[i] == sep) {
    norm += '.';
    ++i;
    while (i < s.size() && std::isdigit(uint8_t(s[i]))) norm += s[i++], ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    norm += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) norm += s[i++];
    size_t ed = 0;
    while (i < s.size() && std::isdigit(uint8_t(s[i]))) norm += s[i++], ++ed;
    if (ed == 0) return false;
  }
  if (i != s.size()) return false;
  long double v = 0;
  auto res = std::from_chars(norm.data(), norm.data() + norm.size(), v);
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow gives zero; overflow is refused as the run-time library refuses it.
    if (norm.find("e-") != std::string::npos) v = 0;
    else return false;
  } else if (res.ec != std::errc() || res.ptr != norm.data() + norm.size()) {
    return false;
  }
  Value = neg ? -v : v;
  return true;
}

// With a point as the process separator, "1,5" fails at first, becomes "1.5" and succeeds;
// "1,234.5" becomes "1.234.5" and yields Default.
long double AnsiStrToFloatDef(const std::string& Text, long double Default) {
  long double v;
  if (AnsiTextToFloat(Text.c_str(), v)) return v;
  std::string alt = Text;
  size_t p = alt.find(',');
  if (p != std::string::npos)
    alt[p] = '.';
  else if ((p = alt.find('.')) != std::string::npos)
    alt[p] = ',';
  if (AnsiTextToFloat(alt.c_str(), v)) return v;
  return Default;
}

long double WideStrToFloatDef(const std::string& Text, long double Default) {
  return AnsiStrToFloatDef(EncodingTools::UTF8ToWindows1252(Text), Default);
}

int32_t AnsiStrLen(const char* S) { return S ? int32_t(std::strlen(S)) : 0; }

int32_t WideStrLen(const char16_t* S) {
  int32_t n = 0;
  if (S)
    while (S[n]) ++n;
  return n;
}

void AnsiStrCopy(char* Dest, const char* Source) { std::memcpy(Dest, Source, std::strlen(Source) + 1); }

char16_t* WideStrCopy(char16_t* Dest, const char16_t* Source) {
  std::memcpy(Dest, Source, (size_t(WideStrLen(Source)) + 1) * sizeof(char16_t));
  return Dest;
}

char16_t* WideStrPCopy(char16_t* Dest, const std::string& Source) {
  std::u16string u = EncodingTools::UTF8ToUTF16(Source);
  // Dest needs room for the converted code units plus one; c_str supplies the terminator that the
  // extra unit copies.
  std::memcpy(Dest, u.c_str(), (u.size() + 1) * sizeof(char16_t));
  return Dest;
}

void CopyByteArray(const TIEArrayOfByte& Source, TIEArrayOfByte& Dest) { Dest = Source; }
