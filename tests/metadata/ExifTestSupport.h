// Builds TIFF structures and JPEG files for the EXIF tests: directories with entries of
// any type (values given in machine order are written in the file's order), pointers to
// other directories, the main chain, and JPEGs around EXIF and XMP APP1 segments.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Collects directories and entries first and gives them offsets only in Build. Directories are
// named by the index from AddIfd, and the Add methods use it unchecked. Build leaves the members
// as they are, so it can be called again after more entries are added.
class TTiffBuilder {
 public:
  explicit TTiffBuilder(bool BigEndian = false) : FBig(BigEndian) {}

  // Hands out an index and not a reference, since adding another directory may move the ones
  // already in the vector.
  int AddIfd() {
    FIfds.emplace_back();
    return int(FIfds.size()) - 1;
  }
  // Value bytes in machine order; ElementSize says how to swap them.
  void Add(int Ifd, uint16_t ID, uint16_t Type, uint32_t Count, const std::string& Value) {
    // A target of -1 marks a plain value. The count is written as given and is not checked against
    // the length of the bytes.
    FIfds[size_t(Ifd)].Entries.push_back({ID, Type, Count, Value, -1});
  }
  // The count includes the terminator, so "Maker" is written as 6. Pass false for Nul to get a
  // text without one.
  void AddAscii(int Ifd, uint16_t ID, const std::string& Text, bool Nul = true) {
    std::string v = Text;
    if (Nul) v.push_back('\0');
    Add(Ifd, ID, 2, uint32_t(v.size()), v);
  }
  void AddShorts(int Ifd, uint16_t ID, const std::vector<uint16_t>& Values) {
    Add(Ifd, ID, 3, uint32_t(Values.size()), Raw(Values));
  }
  void AddLongs(int Ifd, uint16_t ID, const std::vector<uint32_t>& Values) {
    Add(Ifd, ID, 4, uint32_t(Values.size()), Raw(Values));
  }
  void AddRational(int Ifd, uint16_t ID, uint32_t Num, uint32_t Den) { AddLongsTyped(Ifd, ID, 5, {Num, Den}, 1); }
  void AddUndefined(int Ifd, uint16_t ID, const std::string& Bytes) { Add(Ifd, ID, 7, uint32_t(Bytes.size()), Bytes); }
  // The index is resolved in Build, so the target directory may be added later. The four zero
  // bytes are a placeholder of the final size, which keeps the pointer inside its entry when the
  // layout is measured.
  void AddPointer(int Ifd, uint16_t ID, int Target) {
    FIfds[size_t(Ifd)].Entries.push_back({ID, 4, 1, std::string(4, '\0'), Target});
  }
  void SetNext(int Ifd, int Next) { FIfds[size_t(Ifd)].Next = Next; }
  // Bytes written after the last directory; ThumbnailAt(ifd) gives their offset via a
  // JPEGInterchangeFormat pointer added with AddTrailerPointer.
  void SetTrailer(const std::string& Bytes) { FTrailer = Bytes; }
  void AddTrailerPointer(int Ifd, uint16_t ID) { FIfds[size_t(Ifd)].Entries.push_back({ID, 4, 1, std::string(4, '\0'), -2}); }

  std::string Build() {
    // Pass 1: offsets of the directories and their data areas.
    std::vector<uint32_t> at(FIfds.size());
    uint32_t pos = 8;
    for (size_t i = 0; i < FIfds.size(); ++i) {
      at[i] = pos;
      // A directory is a 2-byte count, 12 bytes for each entry and a 4-byte link. Three entries
      // and the text "Maker" give 8 + 2 + 36 + 4 = 50, plus 6 bytes of data, so the next directory
      // starts at 56.
      pos += 2 + 12 * uint32_t(FIfds[i].Entries.size()) + 4;
      for (auto& e : FIfds[i].Entries)
        if (e.Value.size() > 4) pos += uint32_t(e.Value.size() + (e.Value.size() & 1));
    }
    uint32_t trailerAt = pos;
    std::string out = FBig ? std::string("MM\0\x2A", 4) : std::string("II\x2A\0", 4);
    Put32(out, FIfds.empty() ? 0 : 8);
    for (size_t i = 0; i < FIfds.size(); ++i) {
      auto& d = FIfds[i];
      // Must agree with the first pass, which reserved the data area right behind the link field.
      // The same rule about odd lengths applies in both, or later offsets would point to the wrong
      // place.
      uint32_t data = at[i] + 2 + 12 * uint32_t(d.Entries.size()) + 4;
      std::string area;
      Put16(out, uint16_t(d.Entries.size()));
      for (auto& e : d.Entries) {
        std::string v = e.Value;
        // Offsets are put in machine order here and pass through Swapped below like any other
        // LONG.
        if (e.Target >= 0) v = Raw(std::vector<uint32_t>{at[size_t(e.Target)]});
        if (e.Target == -2) v = Raw(std::vector<uint32_t>{trailerAt});
        v = Swapped(e.Type, v);
        Put16(out, e.ID);
        Put16(out, e.Type);
        Put32(out, e.Count);
        // Longer values go to the data area and leave their offset in the entry. Values of up to 4
        // bytes are stored in the entry, left-aligned and padded with zeros.
        if (v.size() > 4) {
          Put32(out, data + uint32_t(area.size()));
          area += v;
          if (v.size() & 1) area.push_back('\0');
        } else {
          out += v;
          out.append(4 - v.size(), '\0');
        }
      }
      Put32(out, d.Next >= 0 ? at[size_t(d.Next)] : 0);
      out += area;
    }
    return out + FTrailer;
  }

  template <typename T>
  static std::string Raw(const std::vector<T>& v) {
    std::string s(v.size() * sizeof(T), '\0');
    if (!v.empty()) std::memcpy(s.data(), v.data(), s.size());
    return s;
  }

 private:
  struct TEntry {
    uint16_t ID, Type;
    uint32_t Count;
    std::string Value;
    // Directory index for a pointer, -1 for a plain value, or -2 for the start of the trailer.
    int Target;
  };
  struct TIfd {
    std::vector<TEntry> Entries;
    // A negative value is written as offset 0, which ends the chain.
    int Next = -1;
  };

  // Takes the count separately, because a fraction is one element made of two LONGs.
  void AddLongsTyped(int Ifd, uint16_t ID, uint16_t Type, const std::vector<uint32_t>& v, uint32_t Count) {
    Add(Ifd, ID, Type, Count, Raw(v));
  }
  // Reverses each element for a big-endian file, so it relies on the machine being little-endian.
  // Bytes that do not fill a whole element are left alone, as are types outside the table.
  std::string Swapped(uint16_t Type, std::string v) const {
    if (!FBig) return v;
    static const int sizes[14] = {0, 1, 1, 2, 4, 4, 1, 1, 2, 4, 4, 4, 8, 4};  // fractions as two LONGs
    int n = Type < 14 ? sizes[Type] : 1;
    if (n > 1)
      for (size_t i = 0; i + size_t(n) <= v.size(); i += size_t(n))
        for (int a = 0, b = n - 1; a < b; ++a, --b) std::swap(v[i + size_t(a)], v[i + size_t(b)]);
    return v;
  }
  void Put16(std::string& s, uint16_t v) const {
    if (FBig) {
      s.push_back(char(v >> 8));
      s.push_back(char(v));
    } else {
      s.push_back(char(v));
      s.push_back(char(v >> 8));
    }
  }
  void Put32(std::string& s, uint32_t v) const {
    if (FBig) {
      Put16(s, uint16_t(v >> 16));
      Put16(s, uint16_t(v));
    } else {
      Put16(s, uint16_t(v));
      Put16(s, uint16_t(v >> 16));
    }
  }

  bool FBig;
  std::vector<TIfd> FIfds;
  std::string FTrailer;
};

// FF D8, the segments (marker, body) in order, a minimal frame and FF D9.
inline std::string BuildJPEG(const std::vector<std::pair<uint8_t, std::string>>& Segments) {
  std::string out("\xFF\xD8", 2);
  for (const auto& [marker, body] : Segments) {
    out.push_back('\xFF');
    out.push_back(char(marker));
    // The segment length counts its own two bytes but not the marker, and is stored high byte
    // first. A body may therefore have at most 65533 bytes.
    size_t len = body.size() + 2;
    out.push_back(char(len >> 8));
    out.push_back(char(len));
    out += body;
  }
  out += std::string("\xFF\xD9", 2);
  return out;
}

// The length of 6 keeps both zeros of the signature. Offsets inside the TIFF count from the byte
// after it.
inline std::string ExifSegment(const std::string& Tiff) { return std::string("Exif\0\0", 6) + Tiff; }
