// Text dumps of images: an encoded image as a constant byte array of source text, as hex
// bytes or as Base64, or the pixels as ASCII art; Base64 reads back.
#include <cstdio>
#include <string>

#include "framework/SysUtils.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOSupport.h"
#include "imaging/io/imagingio.h"

namespace {

// Lines end in CR LF whatever the platform.
void Line(TStream& Stream, const std::string& S) {
  const std::string l = S + "\r\n";
  Stream.WriteBuffer(l.data(), int32_t(l.size()));
}

std::string Hex2(uint8_t b) {
  char t[3];
  std::snprintf(t, sizeof t, "%02X", b);
  return t;
}

// The bytes but the last as Prefix + hex + ",", in lines written whenever the buffer
// passes 70 characters; the last line holds the rest and the last byte with Tail.
void ByteLines(TStream& Out, const std::string& Bytes, const std::string& Indent, const std::string& Prefix,
               const std::string& Tail) {
  std::string buf;
  // Testing i + 1 < size() keeps an empty string from wrapping round, as size() - 1 would. A "$"
  // entry takes 4 characters, so a line goes out after 18 bytes (72 characters); a "0x" entry
  // takes 5, so after 15 bytes (75).
  for (size_t i = 0; i + 1 < Bytes.size(); ++i) {
    buf += Prefix + Hex2(uint8_t(Bytes[i])) + ",";
    if (buf.size() > 70) {
      Line(Out, Indent + buf);
      buf.clear();
    }
  }
  // The last byte stands apart so that no comma follows it. With no bytes at all the line is just
  // Indent and Tail.
  const std::string last = Bytes.empty() ? std::string() : Prefix + Hex2(uint8_t(Bytes.back()));
  Line(Out, Indent + buf + last + Tail);
}

}  // namespace

void TImagingIO::SaveToText(const std::string& FileName, int32_t ImageFormat, TIETextFormat TextFormat) {
  ImagingIOSupport::TSaveFile file(FileName);
  // The stream overload derives the constant's name from this field, so it must be set before the
  // call.
  fParams->FileName = FileName;
  SaveToText(file.Stream(), ImageFormat, TextFormat);
  if (fAborting) {
    file.Discard();
  } else if (!file.Commit()) {
    fAborting = true;
    file.RaiseIfWrittenInPlace();
  }
}

void TImagingIO::SaveToText(TStream& Stream, int32_t ImageFormat, TIETextFormat TextFormat) {
  if (TextFormat == ietfASCIIArt) {
    // The rows are read as TRGB below, so the bitmap has to be 24-bit. ImageFormat plays no part
    // in ASCII art.
    if (!PrepareWorkingBitmap(IEPF(ie24RGB))) return;
    const TIEImagingGlobalSettings& g = GetIEGlobalSettings();
    static const char kRamp[] = "W@#*+:.,  ";
    const int32_t w = fIEBitmap->Width(), h = fIEBitmap->Height();
    std::string row;
    for (int32_t y = 0; y < h; ++y) {
      const auto* p = reinterpret_cast<const TRGB*>(fIEBitmap->ScanLine(y));
      row.clear();
      for (int32_t x = 0; x < w; ++x) {
        const int32_t gray = (p[x].r * g.RedToGrayCoef + p[x].g * g.GreenToGrayCoef + p[x].b * g.BlueToGrayCoef) / 100;
        // The ramp runs from dark to light: gray 0 gives index 0 ("W"), 128 gives 4 ("+") and 255
        // gives 9 (a blank). The clamp keeps the index inside the ten characters when the
        // coefficients from the settings add up to more than 100.
        int32_t idx = int32_t(double(gray) / 255.0 * 9.0);
        idx = idx < 0 ? 0 : idx > 9 ? 9 : idx;
        row.push_back(kRamp[idx]);
      }
      Line(Stream, row);
    }
    return;
  }
  // The picture is encoded into memory first because its size is written ahead of the bytes. An
  // abort while encoding leaves Stream untouched.
  TMemoryStream encoded;
  SaveToStream(encoded, ImageFormat);
  if (fAborting) return;
  std::string bytes(size_t(encoded.GetSize()), '\0');
  encoded.SetPosition(0);
  if (!bytes.empty()) encoded.ReadBuffer(bytes.data(), int32_t(bytes.size()));
  std::string name = fParams->FileName;
  // "pic.gif" becomes "pic_gif", and the size constant "pic_gif_Size".
  if (const size_t dot = name.find('.'); dot != std::string::npos) name[dot] = '_';
  const std::string size = std::to_string(bytes.size());
  switch (TextFormat) {
    case ietfPascal:
      Line(Stream, "const");
      Line(Stream, "  " + name + "_Size" + " = " + size + ";");
      Line(Stream, "  " + name + " : array [0.." + name + "_Size" + " - 1] of byte = (");
      // The two bytes FF D8 come out as "$FF,$D8);" after the indent.
      ByteLines(Stream, bytes, "    ", "$", ");");
      break;
    case ietfHex:
      Line(Stream, "\\\\ Size=" + size);
      ByteLines(Stream, bytes, "", "0x", "");
      break;
    case ietfBase64:
      // The read into bytes left the position at the end.
      encoded.SetPosition(0);
      Base64EncodeStream(encoded, Stream, 76);
      break;
    default: break;
  }
}

bool TImagingIO::LoadFromText(const std::string& FileName, TIETextFormat TextFormat) {
  TIEWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  return LoadFromText(file, TextFormat);
}

bool TImagingIO::LoadFromText(TStream& Stream, TIETextFormat TextFormat) {
  // Raised before anything is read from Stream.
  if (TextFormat != ietfBase64) throw Exception("Unsupported text format");
  TMemoryStream decoded;
  Base64DecodeStream(Stream, decoded);
  decoded.SetPosition(0);
  return LoadFromStream(decoded);
}
