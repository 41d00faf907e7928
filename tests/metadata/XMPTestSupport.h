// Helpers of the XMP tests: packet text in each Unicode form XMP allows, and the data of
// Extended XMP segments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/EncodingTools.h"

namespace xmptest {

enum class TForm { UTF8, UTF16LE, UTF16BE, UTF32LE, UTF32BE };

inline const char* FormName(TForm f) {
  static const char* const names[] = {"UTF-8", "UTF-16LE", "UTF-16BE", "UTF-32LE", "UTF-32BE"};
  return names[int(f)];
}

// UTF-8 text in the form, with its byte-order mark when asked.
inline std::string Encoded(const std::string& utf8, TForm form, bool bom) {
  std::u32string chars;
  if (bom) chars.push_back(0xFEFF);
  for (size_t i = 0; i < utf8.size();) {
    char32_t c;
    if (!EncodingTools::DecodeUTF8(utf8, i, c)) c = 0xFFFD;
    chars.push_back(c);
  }
  std::string out;
  auto unit16 = [&](uint32_t u) {
    if (form == TForm::UTF16BE) out += {char(u >> 8), char(u & 0xFF)};
    else out += {char(u & 0xFF), char(u >> 8)};
  };
  for (char32_t c : chars) {
    switch (form) {
      case TForm::UTF8:
        EncodingTools::AppendUTF8(out, c);
        break;
      case TForm::UTF16LE:
      case TForm::UTF16BE:
        if (c >= 0x10000) {
          unit16(0xD800 + ((c - 0x10000) >> 10));
          unit16(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
          unit16(c);
        }
        break;
      case TForm::UTF32LE:
        out += {char(c & 0xFF), char((c >> 8) & 0xFF), char((c >> 16) & 0xFF), char(c >> 24)};
        break;
      case TForm::UTF32BE:
        out += {char(c >> 24), char((c >> 16) & 0xFF), char((c >> 8) & 0xFF), char(c & 0xFF)};
        break;
    }
  }
  return out;
}

// The data of the Extended XMP segments that carry Packet under GUID, Portion bytes each.
inline std::vector<std::string> ExtendedSegments(const std::string& GUID, const std::string& Packet, size_t Portion) {
  std::vector<std::string> r;
  auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char((v >> 16) & 0xFF), char((v >> 8) & 0xFF), char(v & 0xFF)}; };
  for (size_t at = 0; at < Packet.size(); at += Portion)
    r.push_back(std::string("http://ns.adobe.com/xmp/extension/\0", 35) + GUID + be32(uint32_t(Packet.size())) +
                be32(uint32_t(at)) + Packet.substr(at, Portion));
  return r;
}

}  // namespace xmptest
