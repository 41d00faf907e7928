// Colour-space conversions between sRGB and CIELab, float parsing that accepts either
// decimal character, the operating-system kind and small zero-terminated string routines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/IEBaseTypes.h"

using TIEArrayOfByte = std::vector<uint8_t>;

// D65 white; l is lightness scaled to 0..255, a and b truncated into signed bytes.
TCIELab RGBToCIELab(const TRGB& rgb);
// Channels rounded (halves to even) and clamped to 0..255.
TRGB CIELabToRGB(const TCIELab& lab);

// Always ieosUnknown here: there is no Windows version to detect.
TIEOpSys GetOpSys();

// Text to float with the process decimal separator; on failure the first ',' becomes '.'
// (or, without a comma, the first '.' becomes ',') and the text is tried again; then Default.
long double AnsiStrToFloatDef(const std::string& Text, long double Default);
// The same for UTF-8 text (converted to Windows-1252 first).
long double WideStrToFloatDef(const std::string& Text, long double Default);
// Optional blanks, a sign, digits with at most one decimal separator (the process one),
// an optional exponent, optional blanks; nothing else. False for anything else.
bool AnsiTextToFloat(const char* Text, long double& Value);

int32_t AnsiStrLen(const char* S);
int32_t WideStrLen(const char16_t* S);
void AnsiStrCopy(char* Dest, const char* Source);
char16_t* WideStrCopy(char16_t* Dest, const char16_t* Source);
// Copies the UTF-16 form of Source and a terminating zero.
char16_t* WideStrPCopy(char16_t* Dest, const std::string& Source);
void CopyByteArray(const TIEArrayOfByte& Source, TIEArrayOfByte& Dest);
