// The plain routines of the image library's core: bit and byte order, row lengths,
// locale-free number texts, rationals, YCbCr, file names, large-block memory, Base64,
// Ascii85 and PostScript run-length coding and the XMP packet of JPEG APP1 segments.
// Stateless apart from the cosine table and the decimal separator; no routine locks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "imaging/core/IEBaseTypes.h"

// ---- Bits, bytes and rows -------------------------------------------------------------

int32_t TIFFFieldTypeSize(int32_t FieldType);

// The 3-byte colour record of the codec layer, in TRGB's byte order.
struct TIECodecColor {
  uint8_t b = 0, g = 0, r = 0;
};
void CodecColorToRGB(const TIECodecColor& Src, TRGB& Dst);
void RGBToCodecColor(const TRGB& Src, TIECodecColor& Dst);

int32_t CountMaskBits(uint32_t Mask);
int32_t CeilLog2(int32_t Value);
// Bytes of one row; the width-times-bits product is computed in 64 bits.
int64_t ComputeRowLen(int32_t Width, int32_t BitCount, int32_t Align);
int32_t VclPixelFormatToBitCount(TPixelFormat PixelFormat);
TIEPixelFormat VclPixelFormatToIEPixelFormat(TPixelFormat PixelFormat);
int64_t TBitmapRowLen(int32_t Width, TPixelFormat PixelFormat);
void ReverseByteBits(uint8_t& B);
void ReverseDWordBits(uint32_t& D);
uint16_t SwapWord(uint16_t Value);
uint32_t SwapDWord(uint32_t Value);
int64_t SwapInt64(int64_t Value);
void SwapWordArray(void* P, int32_t Count);
void SwapDWordArray(void* P, int32_t Count);
bool IsMMXSupported();

// ---- Numbers and text -----------------------------------------------------------------

long double RealPower(double Base, double Exponent);
int32_t FloorInt(long double X);
// X truncated toward zero and saturated to the 32-bit range; NaN gives 0. For values that
// come from files (a RATIONAL reaches 2^32 - 1), where a plain conversion is undefined.
int32_t SaturatedWhole(double X);
void FloatToRational(int32_t& Num, int32_t& Den, double Value, double Tolerance);
// Nearest integer, halves to the even neighbour.
int64_t IERound(double X);

// The process-wide decimal separator of number texts that follow the user's format
// settings (default '.'); never the C library's locale.
char GetDecimalSeparator();
void SetDecimalSeparator(char Value);
// The short date form that goes with it (default "yyyy-mm-dd" with "-"): the tokens
// yyyy yy mm m dd d, "/" for the date separator, other characters as they are.
std::string GetShortDateFormat();
void SetShortDateFormat(const std::string& Value);
char GetDateSeparator();
void SetDateSeparator(char Value);
// A date (days since 1899-12-30; the time of day is ignored) in the short date form.
std::string IEDateToStr(double Date);
// Three numbers split by the date separator, in the order of the short date form's year,
// month and day letters; a two-digit year lies within 50 years of the present one.
// False for anything else or a day that does not exist.
bool IETryStrToDate(const std::string& Text, double& Date);

// General float text: up to 15 significant digits, integral values without a point,
// exponent form (1E20, 1.5E-5) for large and small magnitudes. The Dot forms always use a
// point; FloatToStrG uses the process decimal separator.
std::string FloatToStrG(long double Value);
std::string FloatToStrDotA(long double Value);
std::string FloatToStrDot(long double Value);
std::string FloatToStrDotW(long double Value);
enum TFloatFormat : uint8_t { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
std::string FloatToStrFmt(long double Value, TFloatFormat Format, int32_t Precision, int32_t Digits);
std::string FloatToStrDecimals(int32_t Decimals, bool StripZeros, long double Value);

inline int32_t IfThenInt(bool Condition, int32_t IfTrue, int32_t IfFalse) { return Condition ? IfTrue : IfFalse; }
inline double IfThenFloat(bool Condition, double IfTrue, double IfFalse) { return Condition ? IfTrue : IfFalse; }

std::string RGBToText(const TRGB& Color);
TRGB TextToRGB(const std::string& Text);
std::string BoolToText(bool Value);
bool TextToBool(const std::string& Text);
std::string RemoveControlChars(const std::string& Text);
bool ColorsWithinTolerance(int32_t Tolerance, TColor Color1, TColor Color2);
void RGBToYCbCr(TColor Color, int32_t& Y, int32_t& Cb, int32_t& Cr);
void YCbCrToRGB(TRGB& Color, int32_t Y, int32_t Cb, int32_t Cr);

// "ANSI" (Windows-1252) strings, handled through Unicode text and converted back.
std::string TrimA(const std::string& S);
std::string LowerCaseA(const std::string& S);
std::string IntToStrA(int64_t Value);
int32_t StrToIntDefA(const std::string& S, int32_t Default);
std::string CopyA(const std::string& S, int32_t Index, int32_t Count);  // 1-based Index
std::string IntToHexA(int64_t Value, int32_t Digits);
int32_t PosA(const std::string& SubStr, const std::string& S);  // 1-based, 0 when absent
// Copies of NUL-terminated strings from malloc (caller frees); null for null.
char* StrDupA(const char* S);
char16_t* StrDupW(const char16_t* S);

// ---- Files, names and addresses -------------------------------------------------------

void MakeTempFileName(const std::string& Prefix, const std::string& Path, std::string& Name);
// True for an existing entry that is not a folder.
bool FileExistsU(const std::string& Name);
bool WideFileExists(const std::string& Name);
std::string ExtractFileExtLower(const std::string& FileName, bool WithDot);
std::string ExtractFileExtLowerA(const std::string& FileName, bool WithDot);
std::string ExtractFileExtLowerW(const std::string& FileName, bool WithDot);
bool IsExtInList(const std::string& Ext, const std::string& List);
bool IsFileExtInList(const std::string& FileName, const std::string& List);
// 1 http://, 2 https://, 3 ftp://, 0 a local name (case-insensitive).
int32_t GetURLKind(const std::string& FileName);

// ---- Memory and system ----------------------------------------------------------------

int64_t GetPhysicalMemory(bool Available);
void* GlobalAllocZero(int64_t Bytes);
void GlobalFreeAndNil(void*& P);
// A block of Size bytes; null when it cannot be had or exceeds the process-wide image
// byte limit. Released with BigFreeMem.
void* BigGetMem(int64_t Size);
void BigFreeMem(void*& P);
// malloc's block or null (also beyond the image byte limit).
void TryGetMem(void*& P, int64_t Size);
void CopyListItems(const std::vector<void*>& Src, std::vector<void*>& Dst);
bool IsRemoteSession();
// w[i] = Round(64 - 64 cos(i pi / 255)), filled by BuildCosineWeights.
extern int32_t IECosineTab[256];
void BuildCosineWeights();

// ---- Encodings and metadata -----------------------------------------------------------

// Base64 of Source from its position to its end, CR LF after each line of LineLength
// characters (and after a last partial line).
void Base64EncodeStream(TStream& Source, TStream& Dest, int32_t LineLength);
// Decodes Source from its position to its end into Dest; blanks and line breaks are
// skipped, foreign characters count as zero bits. Never reads past the source.
void Base64DecodeStream(TStream& Source, TMemoryStream& Dest);
// Base-85 text of Count bytes followed by "~>" CR LF; Src advances past the input, Dst
// past the output (which needs room for Count * 5 / 4 + Count / 30 + 12 bytes); Written
// counts the group characters. Returns the bytes written.
int32_t Ascii85Encode(const uint8_t*& Src, int32_t Count, uint8_t*& Dst, int32_t& Written);
// The PostScript RunLengthDecode form of Count bytes; returns the output length including
// the end-of-data byte 128. A literal ends with the first byte of an equal pair, so two-byte
// literals are possible: Dst needs Count * 3 / 2 + 2 bytes.
int32_t PSRunLengthEncode(const uint8_t* Src, int32_t Count, uint8_t* Dst);
// For a JPEG APP1 payload holding an XMP packet, the address after its identifier's NUL;
// null otherwise (also when no NUL lies inside the payload).
const char* FindXMPPacket(const char* Data, int32_t Length);

// Days from 1970-01-01 of a proleptic Gregorian date, and back.
int64_t IEDaysFromCivil(int64_t y, int64_t m, int64_t d);
void IECivilFromDays(int64_t z, int32_t& y, int32_t& m, int32_t& d);
