// dragdrop formats: the drag-and-drop format map after start-up, in the order formats are
//   offered (data format class, clipboard format class, name, id, priority, capabilities,
//   the directions the class reads or writes).
// dragdrop decode FORMAT FILE: the value of one format's block (a DWORD flag, a class id, a
//   drop description).
// dragdrop encode KIND OUT ARGS...: the byte image our formats publish, for the oracles:
//   dword N | guid {GUID} | ansi TEXT | lines LINE... | dropdesc TYPE MESSAGE INSERT |
//   ustrings LINE... | storage NAME=TEXT... (a compound file; NAME may hold one '/' for a
//   sub-storage) | text ansi|oem|unicode|rtf|locale TEXT (the text data format's images) |
//   descriptors ansi|unicode NAME[:SIZE[:WRITETIME[:ATTRIBUTES]]]... (a file group descriptor
//   made through the virtual file data format).
// dragdrop decode FileGroupDescriptor|FileGroupDescriptorW FILE: the items, one a line: name,
//   size, last write time and attributes, tab-separated.
// dragdrop drag FILE... [--script S] [--mapped NAME]... [--set FORMAT=FILE]... [--dump DIR]
//   [--virtual NAME=FILE]...: drags the files (and virtual files named NAME whose contents are
//   FILE's bytes, produced when the target asks) with
//   copy and move allowed and move preferred, the drag steps and targets read from the script
//   file S (else DN_DRAG_SCRIPT); prints the formats the source offers and those the target
//   set, each decoded, then the outcome. --set hands the file's bytes to the source as a
//   target sets a format; --dump writes each format's block to DIR/<name>.bin. --image
//   RRGGBB,... gives the drag a one-row image and prints the bitmap the desktop's drag-image
//   object receives (size, colour key, offset, each pixel as B,G,R,A).
// dragdrop drop NAME=FILE... --into DIR [--script S] [--blocks BDIR]: drags virtual files
//   named NAME (contents FILE's bytes, streamed when asked; size and last write time in the
//   descriptors) onto a drop target over a scrollable control and writes each item that
//   arrives into DIR under its name, fetched with GetStream and written with CopyTo. The drag
//   moves onto the control's centre with ctrl held and drops, unless the script S says
//   otherwise (its steps may use the token CENTER for the centre's screen point). --blocks
//   saves the descriptor blocks the target read as BDIR/FileGroupDescriptor[W].bin.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "dragdrop/DragDropFile.h"
#include "dragdrop/DragDropFormats.h"
#include "dragdrop/DragDropPIDL.h"
#include "dragdrop/DragDropText.h"
#include "dragdrop/DragDropVirtualFile.h"
#include "dragdrop/DropSource.h"
#include "dragdrop/DropTarget.h"
#include "platform/DragDriver.h"
#include "dragdrop/DragDropStartup.h"
#include "dragdrop/UnicodeStrings.h"
#include "framework/EncodingTools.h"
#include "framework/SaveFile.h"
#include "platform/Clipboard.h"
#include "platform/ClipboardFormats.h"
#include "platform/Controls.h"
#include "tools/tool_usage.h"

#include <sys/stat.h>

namespace {

const char kUsage[] =
    "usage: dragdrop formats | decode FORMAT FILE | encode KIND OUT ARGS... |\n"
    "       drag FILE... [--script S] [--mapped NAME]... [--set FORMAT=FILE]... [--dump DIR]\n"
    "            [--image RRGGBB,...] |\n"
    "       drop NAME=FILE... --into DIR [--script S] [--blocks BDIR]\n";

int Usage() { return toolusage::WrongUsage(kUsage); }

// A whole argument as an unsigned number up to Max (decimal, 0x hex or 0 octal with Base 0);
// anything else ends the tool with a message naming the argument.
uint64_t Number(const std::string& Text, uint64_t Max, int Base = 10) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = Text.empty() || Text[0] == '-' || std::isspace(static_cast<unsigned char>(Text[0]))
                                   ? 0
                                   : std::strtoull(Text.c_str(), &end, Base);
  if (!end || *end != '\0' || end == Text.c_str()) throw std::invalid_argument("not a number: '" + Text + "'");
  if (errno == ERANGE || v > Max) throw std::out_of_range("number out of range: '" + Text + "'");
  return v;
}

// A drop image type: a whole signed 32-bit number (-1 is DROPIMAGE_INVALID).
int32_t DropImageType(const std::string& Text) {
  if (!Text.empty() && Text[0] == '-') return int32_t(-int64_t(Number(Text.substr(1), 0x80000000u)));
  return int32_t(Number(Text, 0x7FFFFFFFu));
}

std::string Caps(TConversionCapabilities c) {
  std::string r;
  if (c.Contains(ccWriteToDataFormat)) r += "write-to-data";
  if (c.Contains(ccReadFromDataFormat)) r += std::string(r.empty() ? "" : "+") + "read-from-data";
  return r;
}

int Formats() {
  std::printf("%-28s %-45s %-30s %-6s %-5s %-30s %s\n", "data format", "clipboard format", "name", "id", "prio",
              "capabilities", "direction");
  for (const auto& e : TDataFormatMap::Entries()) {
    std::string name = "(any)";
    uint16_t id = 0;
    if (e.ClipboardFormatClass->Create) {
      std::unique_ptr<TClipboardFormat> f(TClipboardFormat::CreateInstance(e.ClipboardFormatClass));
      id = f->ClipboardFormat();
      name = ClipboardFormatToString(id);
    }
    const TDataDirections d = e.ClipboardFormatClass->DataDirection();
    std::string dir = d.Contains(ddRead) ? "read" : "";
    if (d.Contains(ddWrite)) dir += dir.empty() ? "write" : "+write";
    std::printf("%-28s %-45s %-30s 0x%04X %-5d %-30s %s\n", e.DataFormatClass->Name, e.ClipboardFormatClass->Name,
                name.c_str(), id, e.Priority, Caps(e.Capabilities).c_str(), dir.c_str());
  }
  return 0;
}

bool ReadFile(const std::string& Path, std::string& Bytes) {
  std::ifstream f(Path, std::ios::binary);
  if (!f) return false;
  Bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// The bytes replace the file only whole: a failed write leaves the old file as it was and
// its cause is said on stderr.
bool WriteFile(const std::string& Path, const std::string& Bytes) {
  try {
    TSaveFile::Save(Path, [&](TStream& f) { f.WriteBuffer(Bytes.data(), int64_t(Bytes.size())); });
    return true;
  } catch (const std::exception& e) {
    std::cerr << "dragdrop: " << e.what() << "\n";
    return false;
  }
}

uint64_t Le64At(const uint8_t* p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The items of a group descriptor block, one a line; empty when the block is refused.
std::string DescribeDescriptors(bool Wide, const std::string& Bytes, bool& Ok) {
  TAnsiFileGroupDescriptorClipboardFormat a;
  TUnicodeFileGroupDescriptorClipboardFormat w;
  TFileGroupDescriptorCustomClipboardFormat& f = Wide ? static_cast<TFileGroupDescriptorCustomClipboardFormat&>(w) : a;
  Ok = Bytes.size() <= 0x7FFFFFFF && f.LoadFromBuffer(Bytes.data(), int32_t(Bytes.size()));
  if (!Ok) return "";
  std::string r = "items " + std::to_string(f.Count()) + "\n";
  for (int32_t i = 0; i < f.Count(); ++i) {
    const uint8_t* d = f.GetFileDescriptor(i);
    auto le32 = [&](int32_t at) { return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24; };
    const uint64_t size = uint64_t(le32(FD_FILESIZEHIGH)) << 32 | le32(FD_FILESIZELOW);
    r += f.GetFilename(i) + "\t" + std::to_string(size) + "\t" + std::to_string(Le64At(d + FD_LASTWRITETIME)) + "\t" +
         std::to_string(le32(FD_ATTRIBUTES)) + "\n";
  }
  return r;
}

int Decode(const std::string& Name, const std::string& Path) {
  std::string bytes;
  if (!ReadFile(Path, bytes)) {
    std::cerr << "cannot read " << Path << "\n";
    return 1;
  }
  if (Name == "DropDescription") {
    TDropDescription d;
    if (!DropDescriptionFromBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d)) {
      std::cerr << "not a drop description\n";
      return 1;
    }
    auto field = [](const char16_t* f) {
      size_t n = 0;
      while (n < 260 && f[n]) ++n;
      return EncodingTools::UTF16ToUTF8(std::u16string_view(f, n));
    };
    std::printf("image %d\nmessage %s\ninsert %s\n", d.ImageType, field(d.Message).c_str(), field(d.Insert).c_str());
    return 0;
  }
  if (Name == "FileGroupDescriptor" || Name == "FileGroupDescriptorW") {
    bool ok = false;
    const std::string text = DescribeDescriptors(Name.back() == 'W', bytes, ok);
    if (!ok) {
      std::cerr << "not a file group descriptor\n";
      return 1;
    }
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  if (Name == "TargetCLSID") {
    TTargetCLSIDClipboardFormat f;
    if (!f.LoadFromBuffer(bytes.data(), int32_t(bytes.size()))) {
      std::cerr << "not a class id\n";
      return 1;
    }
    std::printf("%s\n", f.CLSID().ToString().c_str());
    return 0;
  }
  for (const char* dword : {"Preferred DropEffect", "Performed DropEffect", "Logical Performed DropEffect",
                            "Paste Succeeded", "InShellDragLoop", "DragSourceHelperFlags"}) {
    if (Name != dword) continue;
    TPreferredDropEffectClipboardFormat f;
    if (bytes.size() > 0x7FFFFFFF || !f.LoadFromBuffer(bytes.data(), int32_t(bytes.size()))) {
      std::cerr << "not a DWORD\n";
      return 1;
    }
    std::printf("%u\n", f.Value());
    return 0;
  }
  std::cerr << "unknown format " << Name << "\n";
  return 1;
}

int Encode(int argc, char** argv) {
  const std::string kind = argv[2], out = argv[3];
  std::vector<std::string> args(argv + 4, argv + argc);
  std::string image;
  auto save = [&](TCustomSimpleClipboardFormat& f) {
    const int32_t size = f.GetBufferSize();
    image.assign(size_t(std::max(size, 0)), '\0');
    return size > 0 && f.SaveToBuffer(image.data(), size);
  };
  bool ok = false;
  if (kind == "dword" && args.size() == 1) {
    TPreferredDropEffectClipboardFormat f;
    f.SetValue(uint32_t(Number(args[0], 0xFFFFFFFFu, 0)));
    ok = save(f);
  } else if (kind == "guid" && args.size() == 1) {
    TTargetCLSIDClipboardFormat f;
    TGUID g;
    ok = TryStringToGUID(args[0], g);
    f.SetCLSID(g);
    ok = ok && save(f);
  } else if (kind == "ansi" && args.size() == 1) {
    TAnsiStringClipboardFormat f(TFormatEtc{Ole::CF_TEXT, nullptr, 1, -1, 1});
    f.SetData(EncodingTools::UTF8ToWindows1252(args[0]));
    ok = save(f);
  } else if (kind == "lines") {
    struct TLines : TCustomStringListClipboardFormat {
      TLines() : TCustomStringListClipboardFormat(TFormatEtc{Ole::CF_TEXT, nullptr, 1, -1, 1}) {}
    } f;
    for (const auto& a : args) f.Lines().Add(a);
    ok = save(f);
  } else if (kind == "dropdesc" && args.size() == 3) {
    // Through a data object, as a source's description is written.
    Ole::IDataObject* raw = nullptr;
    Ole::CreateDataObjectInMemory(&raw);
    Ole::ComPtr<Ole::IDataObject> data = Ole::ComPtr<Ole::IDataObject>::Attach(raw);
    SetDataObjectDWORD(data.get(), "DragSourceHelperFlags", 1, false);
    ok = SetDropDescription(data.get(), DropImageType(args[0]), args[1], args[2]);
    TFormatEtc fe;
    TStgMedium m;
    if (ok && GetDataObjectMedium(data.get(), "DropDescription", fe, m)) {
      image.assign(static_cast<const char*>(Ole::GlobalLock(m.hGlobal)), size_t(Ole::GlobalSize(m.hGlobal)));
      Ole::GlobalUnlock(m.hGlobal);
      Ole::ReleaseStgMedium(m);
    }
  } else if (kind == "ustrings") {
    TUnicodeStringList l;
    for (const auto& a : args) l.Add(a);
    TMemoryStream s;
    l.SaveToStream(s);
    image.assign(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
    ok = true;
  } else if (kind == "text" && args.size() == 2) {
    TTextDataFormat text(dfdConsumer);
    text.SetText(args[1]);
    std::unique_ptr<TCustomSimpleClipboardFormat> f;
    if (args[0] == "ansi") f.reset(new TAnsiTextClipboardFormat);
    if (args[0] == "oem") f.reset(new TOEMTextClipboardFormat);
    if (args[0] == "unicode") f.reset(new TUnicodeTextClipboardFormat);
    if (args[0] == "rtf") f.reset(new TRichTextClipboardFormat);
    if (args[0] == "locale") f.reset(new TLocaleClipboardFormat);
    if (!f) return Usage();
    ok = text.AssignTo(f.get()) && save(*f);
  } else if (kind == "descriptors" && !args.empty() && (args[0] == "ansi" || args[0] == "unicode")) {
    TVirtualFileStreamDataFormat v(dfdConsumer);
    for (size_t i = 1; i < args.size(); ++i) {
      std::vector<std::string> parts;
      std::stringstream ss(args[i]);
      for (std::string part; std::getline(ss, part, ':');) parts.push_back(part);
      if (parts.empty()) return Usage();
      v.FileNames().Add(parts[0]);
      uint8_t* d = v.GetFileDescriptor(v.Count() - 1);
      auto put = [&](int32_t At, uint64_t Value, int Bytes) {
        for (int b = 0; b < Bytes; ++b) d[At + b] = uint8_t(Value >> (8 * b));
      };
      if (parts.size() > 1) {
        const uint64_t size = Number(parts[1], UINT64_MAX);
        put(FD_FILESIZEHIGH, size >> 32, 4);
        put(FD_FILESIZELOW, size & 0xFFFFFFFFu, 4);
      }
      if (parts.size() > 2) put(FD_LASTWRITETIME, Number(parts[2], UINT64_MAX), 8);
      if (parts.size() > 3) put(FD_ATTRIBUTES, Number(parts[3], 0xFFFFFFFFu), 4);
    }
    if (args[0] == "ansi") {
      TAnsiFileGroupDescriptorClipboardFormat f;
      ok = v.AssignTo(&f) && save(f);
    } else {
      TUnicodeFileGroupDescriptorClipboardFormat f;
      ok = v.AssignTo(&f) && save(f);
    }
  } else if (kind == "storage") {
    Ole::IStorage* raw = nullptr;
    Ole::StgCreateStorageInMemory(&raw);
    Ole::ComPtr<Ole::IStorage> stg = Ole::ComPtr<Ole::IStorage>::Attach(raw);
    ok = true;
    for (const auto& a : args) {
      const size_t eq = a.find('=');
      if (eq == std::string::npos) return Usage();
      std::string name = a.substr(0, eq);
      std::string text = a.substr(eq + 1);
      if (text.rfind("@", 0) == 0) {
        const size_t n = size_t(Number(text.substr(1), 1u << 30));  // @N: N bytes of a repeating pattern
        text.clear();
        for (size_t i = 0; i < n; ++i) text += char('a' + i % 26);
      }
      Ole::ComPtr<Ole::IStorage> parent = stg;
      const size_t slash = name.find('/');
      if (slash != std::string::npos) {
        Ole::IStorage* sub = nullptr;
        if (Ole::Failed(stg->OpenStorage(name.substr(0, slash), 0, &sub)) &&
            Ole::Failed(stg->CreateStorage(name.substr(0, slash), 0, &sub)))
          return 1;
        parent = Ole::ComPtr<Ole::IStorage>::Attach(sub);
        name = name.substr(slash + 1);
      }
      Ole::IStream* s = nullptr;
      if (Ole::Failed(parent->CreateStream(name, Ole::STGM_CREATE, &s))) return 1;
      s->Write(text.data(), uint32_t(text.size()), nullptr);
      s->Release();
    }
    // Read back the way a simple format reads a storage medium.
    Ole::ComPtr<Ole::IStream> file = Ole::ComPtr<Ole::IStream>::Attach(StorageToStream(stg.get()));
    ok = bool(file);
    if (ok) {
      TAnsiStringClipboardFormat f(TFormatEtc{Ole::CF_TEXT, nullptr, 1, -1, Ole::TYMED_ISTORAGE});
      TStgMedium m;
      m.tymed = Ole::TYMED_ISTORAGE;
      m.stg = stg.get();
      stg->AddRef();
      ok = f.GetDataFromMedium(nullptr, m);
      image = f.Data();
    }
  } else {
    return Usage();
  }
  if (!ok) {
    std::cerr << "cannot encode\n";
    return 1;
  }
  // A failed write has said its cause.
  return WriteFile(out, image) ? 0 : 1;
}

std::string Hex(const std::string& Bytes) {
  std::string r;
  char b[4];
  for (unsigned char c : Bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    r += b;
  }
  return r;
}

std::string Quote(const std::vector<std::string>& Names) {
  std::string r;
  for (const std::string& n : Names) r += (r.empty() ? "\"" : " \"") + n + "\"";
  return r;
}

std::vector<std::string> ListOf(TUnicodeStrings& L) {
  std::vector<std::string> r;
  for (int32_t i = 0; i < L.Count(); ++i) r.push_back(L.Get(i));
  return r;
}

// One block decoded by the format that reads it.
std::string DecodeBlock(uint16_t Format, const std::string& Bytes) {
  const std::string name = ClipboardFormatToString(Format);
  const void* p = Bytes.data();
  const auto n = int32_t(Bytes.size());
  if (Format == Ole::CF_HDROP) {
    TFileClipboardFormat f;
    f.LoadFromBuffer(p, n);
    return "files " + Quote(ListOf(f.Files()));
  }
  if (name == "Shell IDList Array") {
    TPIDLClipboardFormat f;
    f.LoadFromBuffer(p, n);
    return "items " + std::to_string(f.Filenames().Count()) + " " + Quote(ListOf(f.Filenames()));
  }
  if (name == "FileNameW") {
    TUnicodeFilenameClipboardFormat f;
    f.LoadFromBuffer(p, n);
    return "name \"" + f.Filename() + "\"";
  }
  if (name == "FileName") {
    TAnsiFilenameClipboardFormat f;
    f.LoadFromBuffer(p, n);
    return "name \"" + f.Filename() + "\"";
  }
  if (name == "FileNameMapW") {
    TUnicodeFilenameMapClipboardFormat f;
    f.LoadFromBuffer(p, n);
    return "names " + Quote(ListOf(f.FileMaps()));
  }
  if (name == "FileNameMap") {
    TAnsiFilenameMapClipboardFormat f;
    f.LoadFromBuffer(p, n);
    TUnicodeStringsAdapter a(&f.FileMaps());
    return "names " + Quote(ListOf(a));
  }
  if (name == "FileGroupDescriptorW" || name == "FileGroupDescriptor") {
    bool ok = false;
    std::string text = DescribeDescriptors(name.back() == 'W', Bytes, ok);
    if (!ok) return "refused " + Hex(Bytes);
    for (char& c : text)
      if (c == '\n') c = ';';
    return text;
  }
  if (Bytes.size() == 4 && (name.find("DropEffect") != std::string::npos || name == "InShellDragLoop" ||
                            name == "Paste Succeeded")) {
    TPreferredDropEffectClipboardFormat f;
    f.LoadFromBuffer(p, n);
    return "dword " + std::to_string(f.Value());
  }
  return "bytes " + Hex(Bytes);
}

std::string FileNameOf(const std::string& FormatName) {
  std::string r;
  for (char c : FormatName) r += (std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  return r;
}

const char* ResultName(TDragResult R) {
  static const char* const kNames[] = {"drDropCopy", "drDropMove", "drDropLink", "drCancel",
                                       "drOutMemory", "drAsync", "drUnknown"};
  return kNames[R];
}

// --image: a drag image of one row of opaque pixels, given as RRGGBB,RRGGBB,...
class TRowImage final : public TDragImageList {
 public:
  explicit TRowImage(std::vector<uint32_t> Pixels) : FPixels(std::move(Pixels)) {}
  int32_t Count() const override { return 1; }
  int32_t Width() const override { return int32_t(FPixels.size()); }
  int32_t Height() const override { return 1; }
  uint32_t BkColor() const override { return 0x1FFFFFFF; }  // no background colour
  void Draw(int32_t, Platform::TPlatformBitmap& Dest) const override {
    uint8_t* p = Dest.ScanLine(0);
    for (size_t x = 0; x < FPixels.size() && int32_t(x) < Dest.Width(); ++x, p += 4)
      p[0] = uint8_t(FPixels[x]), p[1] = uint8_t(FPixels[x] >> 8), p[2] = uint8_t(FPixels[x] >> 16), p[3] = 0xFF;
  }

 private:
  std::vector<uint32_t> FPixels;
};

// The desktop's drag-image object as a line of output: the size, colour key, offset and
// every pixel (B,G,R,A) of the bitmap the source hands over.
class TPrintingDragImageHelper final : public IDragSourceHelper2 {
  OLE_COUNTED_OBJECT

 public:
  Ole::HRESULT QueryInterface(const Ole::TGUID& IID, void** Obj) override {
    if (IID == IDragSourceHelper2::IID || IID == IDragSourceHelper::IID || IID == Ole::IID_IUnknown) {
      *Obj = static_cast<IDragSourceHelper2*>(this);
      AddRef();
      return Ole::S_OK;
    }
    *Obj = nullptr;
    return Ole::E_NOINTERFACE;
  }
  Ole::HRESULT InitializeFromBitmap(const TSHDragImage& Image, Ole::IDataObject*) override {
    std::printf("drag image %dx%d key %08X offset %d,%d pixels", Image.sizeDragImage.X, Image.sizeDragImage.Y,
                Image.crColorKey, Image.ptOffset.X, Image.ptOffset.Y);
    if (Platform::TPlatformBitmap* b = DragBitmap(Image.hbmpDragImage)) {
      for (int32_t y = 0; y < b->Height(); ++y)
        for (int32_t x = 0; x < b->Width(); ++x) {
          const uint8_t* q = b->ScanLine(y) + 4 * x;
          std::printf(" %u,%u,%u,%u", q[0], q[1], q[2], q[3]);
        }
    }
    std::printf("\n");
    DeleteDragBitmap(Image.hbmpDragImage);
    return Ole::S_OK;
  }
  Ole::HRESULT SetFlags(uint32_t) override { return Ole::S_OK; }
};

int Drag(int argc, char** argv) {
  std::unique_ptr<TRowImage> image;  // outlives the source that shows it
  TDropFileSource source(nullptr);
  std::string dumpDir;
  // Virtual files: their contents are read from the files when a target asks for an item.
  std::vector<std::string> virtualFiles;
  std::unique_ptr<TVirtualFileStreamDataFormat> virtualFormat;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--script" && i + 1 < argc) {
      std::string text;
      if (!ReadFile(argv[++i], text)) {
        std::cerr << "cannot read " << argv[i] << "\n";
        return 1;
      }
      const std::string error = Ole::CheckDragScript(text);
      if (!error.empty()) {
        std::cerr << "script: " << error << "\n";
        return 1;
      }
      Ole::SetDragScript(text);
    } else if (a == "--mapped" && i + 1 < argc) {
      source.MappedNames().Add(argv[++i]);
    } else if (a == "--set" && i + 1 < argc) {
      const std::string arg = argv[++i];
      const size_t eq = arg.find('=');
      std::string bytes;
      if (eq == std::string::npos || !ReadFile(arg.substr(eq + 1), bytes)) return Usage();
      const std::string name = arg.substr(0, eq);
      const uint16_t format = Platform::ClipboardFormatByName(name);
      TStgMedium m;
      m.tymed = Ole::TYMED_HGLOBAL;
      m.hGlobal = Ole::GlobalAlloc(Ole::GHND, bytes.size());
      if (!bytes.empty()) std::memcpy(Ole::GlobalLock(m.hGlobal), bytes.data(), bytes.size());
      Ole::GlobalUnlock(m.hGlobal);
      if (source.SetData(TFormatEtc{format, nullptr, Ole::DVASPECT_CONTENT, -1, Ole::TYMED_HGLOBAL}, m, true) !=
          Ole::S_OK) {
        std::cerr << "the source refused " << name << "\n";
        return 1;
      }
    } else if (a == "--dump" && i + 1 < argc) {
      dumpDir = argv[++i];
    } else if (a == "--image" && i + 1 < argc) {
      std::vector<uint32_t> pixels;
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) {
        if (item.size() != 6 || item.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
          std::cerr << "--image: not a colour RRGGBB: '" << item << "'\n";
          return 1;
        }
        pixels.push_back(uint32_t(std::stoul(item, nullptr, 16)));
      }
      if (pixels.empty()) return Usage();
      image.reset(new TRowImage(std::move(pixels)));
      SetDragSourceHelperFactory([]() -> IDragSourceHelper* { return new TPrintingDragImageHelper; });
      source.ShowImage = true;
      source.SetImages(image.get());
      source.SetImageIndex(0);
    } else if (a == "--virtual" && i + 1 < argc) {
      const std::string arg = argv[++i];
      const size_t eq = arg.find('=');
      if (eq == std::string::npos) return Usage();
      if (!virtualFormat) {
        virtualFormat.reset(new TVirtualFileStreamDataFormat(&source));
        virtualFormat->SetOnGetStream(
            [&virtualFiles](TFileContentsStreamOnDemandClipboardFormat*, int32_t Index, Ole::IStream*& S) {
              std::string bytes;
              if (size_t(Index) >= virtualFiles.size() || !ReadFile(virtualFiles[size_t(Index)], bytes)) return;
              Ole::HGLOBAL block = Ole::GlobalAlloc(Ole::GHND, bytes.size());
              if (!block) return;
              if (!bytes.empty()) std::memcpy(Ole::GlobalLock(block), bytes.data(), bytes.size());
              Ole::GlobalUnlock(block);
              if (Ole::Failed(Ole::CreateStreamOnHGlobal(block, true, &S))) Ole::GlobalFree(block);
            });
      }
      virtualFormat->FileNames().Add(arg.substr(0, eq));
      std::string bytes;
      if (!ReadFile(arg.substr(eq + 1), bytes)) {
        std::cerr << "cannot read " << arg.substr(eq + 1) << "\n";
        return 1;
      }
      uint8_t* d = virtualFormat->GetFileDescriptor(virtualFormat->Count() - 1);
      for (int b = 0; b < 4; ++b) d[FD_FILESIZELOW + b] = uint8_t(uint64_t(bytes.size()) >> (8 * b));
      for (int b = 0; b < 4; ++b) d[FD_FILESIZEHIGH + b] = uint8_t(uint64_t(bytes.size()) >> (32 + 8 * b));
      d[FD_FLAGS] = 0x40;  // the size field is valid
      virtualFiles.push_back(arg.substr(eq + 1));
    } else {
      source.Files().Add(a);
    }
  }
  if (source.Files().Count() == 0 && virtualFiles.empty()) return Usage();
  source.DragTypes = {dtCopy, dtMove};
  source.SetPreferredDropEffect(Ole::DROPEFFECT_MOVE);
  bool optimized = false;
  source.OnAfterDrop = [&](TCustomDropSource*, TDragResult, bool O) { optimized = O; };
  const TDragResult result = source.Execute(false);
  // What the source offers after the drop: its own formats, then those the target set.
  IEnumFORMATETC* e = nullptr;
  if (source.EnumFormatEtc(DATADIR_GET, &e) != Ole::S_OK) return 1;
  Ole::ComPtr<IEnumFORMATETC> keep = Ole::ComPtr<IEnumFORMATETC>::Attach(e);
  TFormatEtc fe;
  while (e->Next(1, &fe, nullptr) == Ole::S_OK) {
    const std::string name = ClipboardFormatToString(fe.cfFormat);
    TStgMedium m;
    fe.tymed = Ole::TYMED_HGLOBAL;
    std::string bytes;
    if (source.GetData(fe, m) == Ole::S_OK && m.tymed == Ole::TYMED_HGLOBAL) {
      bytes.assign(static_cast<const char*>(Ole::GlobalLock(m.hGlobal)), size_t(Ole::GlobalSize(m.hGlobal)));
      Ole::GlobalUnlock(m.hGlobal);
    }
    Ole::ReleaseStgMedium(m);
    std::printf("format %s: %s\n", name.c_str(), DecodeBlock(fe.cfFormat, bytes).c_str());
    // A failed write has said its cause.
    if (!dumpDir.empty() && !WriteFile(dumpDir + "/" + FileNameOf(name) + ".bin", bytes)) return 1;
  }
  std::printf("result %s optimized %s\n", ResultName(result), optimized ? "true" : "false");
  return 0;
}


// A name from a descriptor as a file name inside the folder: no folders, no way out of it.
bool SafeItemName(const std::string& Name) {
  return !Name.empty() && Name != "." && Name != ".." && Name.find('/') == std::string::npos &&
         Name.find('\\') == std::string::npos;
}

void Replace(std::string& Text, const std::string& What, const std::string& With) {
  for (size_t at = Text.find(What); at != std::string::npos; at = Text.find(What, at + With.size()))
    Text.replace(at, What.size(), With);
}

int Drop(int argc, char** argv) {
  std::string into, blocksDir, script;
  std::vector<std::pair<std::string, std::string>> items;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--into" && i + 1 < argc) {
      into = argv[++i];
    } else if (a == "--blocks" && i + 1 < argc) {
      blocksDir = argv[++i];
    } else if (a == "--script" && i + 1 < argc) {
      if (!ReadFile(argv[++i], script)) {
        std::cerr << "cannot read " << argv[i] << "\n";
        return 1;
      }
    } else {
      const size_t eq = a.find('=');
      if (eq == std::string::npos || eq == 0) return Usage();
      items.emplace_back(a.substr(0, eq), a.substr(eq + 1));
    }
  }
  if (into.empty() || items.empty()) return Usage();

  // The source: one descriptor per item with its size and last write time.
  TDropFileSource source(nullptr);
  source.DragTypes = {dtCopy, dtMove};
  TVirtualFileStreamDataFormat offered(&source);
  for (const auto& [name, path] : items) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      std::cerr << "cannot read " << path << "\n";
      return 1;
    }
    offered.FileNames().Add(name);
    uint8_t* d = offered.GetFileDescriptor(offered.Count() - 1);
    const uint64_t size = uint64_t(st.st_size);
    // Windows file time: 100 ns units since 1601-01-01.
    const uint64_t ft = (uint64_t(st.st_mtim.tv_sec) + 11644473600ull) * 10000000ull + uint64_t(st.st_mtim.tv_nsec) / 100;
    for (int b = 0; b < 4; ++b) d[FD_FILESIZELOW + b] = uint8_t(size >> (8 * b));
    for (int b = 0; b < 4; ++b) d[FD_FILESIZEHIGH + b] = uint8_t(size >> (32 + 8 * b));
    for (int b = 0; b < 8; ++b) d[FD_LASTWRITETIME + b] = uint8_t(ft >> (8 * b));
    d[FD_FLAGS] = 0x40 | 0x20;  // the size and the last write time are valid
  }
  offered.SetOnGetStream([&items](TFileContentsStreamOnDemandClipboardFormat*, int32_t Index, Ole::IStream*& S) {
    if (Index < 0 || size_t(Index) >= items.size()) return;
    try {
      S = new TStreamAdapter(new TFileStream(items[size_t(Index)].second, fmOpenRead));
      S->AddRef();
    } catch (const std::exception&) {
      S = nullptr;
    }
  });

  // The target: a scrollable control on a form, virtual files read through the drop target.
  PlatformUI::TForm form(nullptr);
  form.SetBounds(100, 100, 400, 300);
  auto* box = new PlatformUI::TCustomControl(&form);
  box->SetBounds(10, 10, 300, 200);
  box->SetParent(&form);
  form.HandleNeeded();
  PlatformUI::ShowScrollBar(box->Handle(), PlatformUI::SB_VERT, true);
  TDropMultiTarget target;
  target.DragTypes = {dtCopy, dtMove};
  TVirtualFileStreamDataFormat received(&target);
  target.Register(box);
  int failures = 0;
  target.OnDrop = [&](TObject*, TShiftState, PlatformUI::TPoint, int32_t& Effect) {
    if (!blocksDir.empty()) {
      for (const char* name : {"FileGroupDescriptor", "FileGroupDescriptorW"}) {
        TFormatEtc fe;
        TStgMedium m;
        if (!GetDataObjectMedium(target.DataObject(), name, fe, m)) continue;
        std::string bytes(static_cast<const char*>(Ole::GlobalLock(m.hGlobal)), size_t(Ole::GlobalSize(m.hGlobal)));
        Ole::GlobalUnlock(m.hGlobal);
        Ole::ReleaseStgMedium(m);
        if (!WriteFile(blocksDir + "/" + name + ".bin", bytes)) ++failures;
      }
    }
    for (int32_t i = 0; i < received.Count(); ++i) {
      const std::string name = received.FileNames().Get(i);
      if (!SafeItemName(name)) {
        std::cerr << "refused item name " << name << "\n";
        ++failures;
        continue;
      }
      Ole::IStream* in = received.FileContentsClipboardFormat()->GetStream(i);
      if (!in) {
        std::cerr << "no contents for " << name << "\n";
        ++failures;
        continue;
      }
      Ole::ComPtr<Ole::IStream> keepIn = Ole::ComPtr<Ole::IStream>::Attach(in);
      uint64_t read = 0, written = 0;
      Ole::HRESULT hr = Ole::E_FAIL;
      try {
        // The item arrives whole first and then replaces a file of its name only whole (the
        // folder may hold the very file the item was dragged from).
        TMemoryStream* memory = new TMemoryStream();
        Ole::ComPtr<Ole::IStream> out(new TStreamAdapter(memory));
        in->Seek(0, Ole::STREAM_SEEK_SET, nullptr);
        hr = in->CopyTo(out.get(), UINT64_MAX, &read, &written);
        if (Ole::Succeeded(hr) && read == written)
          TSaveFile::Save(into + "/" + name,
                          [&](TStream& f) { f.WriteBuffer(memory->Memory(), memory->GetSize()); });
      } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        hr = Ole::E_FAIL;
      }
      if (Ole::Failed(hr) || read != written) {
        std::cerr << "cannot write " << name << "\n";
        ++failures;
        continue;
      }
      std::printf("wrote %s %llu\n", name.c_str(), static_cast<unsigned long long>(written));
    }
    if (failures) Effect = Ole::DROPEFFECT_NONE;
  };

  const PlatformUI::TPoint c = box->ClientToScreen(PlatformUI::TPoint{box->ClientWidth() / 2, box->ClientHeight() / 2});
  const std::string center = std::to_string(c.X) + " " + std::to_string(c.Y);
  if (script.empty()) script = "keys left+ctrl\nover CENTER\nover CENTER\ndrop\n";
  Replace(script, "CENTER", center);
  const std::string error = Ole::CheckDragScript(script);
  if (!error.empty()) {
    std::cerr << "script: " << error << "\n";
    return 1;
  }
  Ole::SetDragScript(script);
  std::vector<int32_t> feedback;
  source.OnFeedback = [&](TCustomDropSource*, int32_t E, bool&) { feedback.push_back(E & 7); };
  const TDragResult result = source.Execute(false);
  std::printf("feedback");
  for (int32_t e : feedback) std::printf(" %d", e);
  std::printf("\nresult %s\n", ResultName(result));
  return failures == 0 && (result == drDropCopy || result == drDropMove) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  toolusage::WritesFailAndSayWhy();
  if (toolusage::HelpAsked(argc, argv)) return toolusage::Help(kUsage);
  if (argc < 2) return Usage();
  // Any failure ends the tool with one line and a non-zero status, never an abort.
  try {
    DragDropStartup();
    const std::string cmd = argv[1];
    if (cmd == "formats" && argc == 2) return Formats();
    if (cmd == "decode" && argc == 4) return Decode(argv[2], argv[3]);
    if (cmd == "encode" && argc >= 4) return Encode(argc, argv);
    if (cmd == "drag" && argc >= 3) return Drag(argc, argv);
    if (cmd == "drop" && argc >= 3) return Drop(argc, argv);
    return Usage();
  } catch (const std::exception& e) {
    std::cerr << "dragdrop: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "dragdrop: failed\n";
  }
  return 1;
}
