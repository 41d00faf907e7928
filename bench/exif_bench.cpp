// EXIF loading speed.
//
//   exif_bench load [DATA]   1,000 JPEGs made by exiftool (about 1 MP; GPS, dates with
//                            sub-seconds, a thumbnail, a Nikon or Apple maker note) are
//                            loaded into the EXIF data object and every tag's text is
//                            taken, maker-note tags included; beside one `exiv2 -pa` run
//                            over the same files, timed in the same run. Prints files per
//                            second of both and the ratio (above 1: we are faster). The
//                            files are made once into DATA (default: bench-data/exif
//                            beside the bench folder of the build) and reused.
//   exif_bench save [DATA]   the same 1,000 files, copied afresh before each timing: each
//                            loaded, Software set, saved back into the file through the
//                            EXIF data object; beside one `exiv2 -M"set Exif.Image.Software
//                            x"` run and one `exiftool -overwrite_original -Software=x` run
//                            over copies, in the same run. Prints files per second and the
//                            ratios (above 1: we are faster).
//   exif_bench copy [DATA]   the road of a picture's metadata for 1,000 JPEGs: the same
//                            photos with orientation 6, XMP and IPTC added by exiftool as
//                            sources, each re-encoded at half size without metadata as its
//                            result; per file the picture's containers loaded, saved into a
//                            DNF stream and loaded back, orientation removed, resolution
//                            and size set, thumbnail removed, EXIF, XMP and IPTC injected
//                            into the result. Beside one `exiv2 -ea` run over the sources
//                            then one `exiv2 -ia` run over the results, and one `exiftool
//                            -tagsfromfile` run, each on fresh copies of the results, in
//                            the same run. Prints files per second and the ratios (above 1:
//                            we are faster).
//   exif_bench imaging [DATA] the image library's side: the same 1,000 files' EXIF block
//                            read into I/O parameters (a parameters-only JPEG read with
//                            metadata, thumbnail included), and read, Software set and the
//                            block injected again into a fresh copy of each file; beside one
//                            `exiv2 -pa` run and one `exiv2 -M"set Exif.Image.Software x"`
//                            run over fresh copies, in the same run. Prints files per second
//                            and the ratios (above 1: we are faster).
//   exif_bench [benchmark options]
//                            the in-memory load of one such file as a Google Benchmark.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/DNFStream.h"
#include "framework/FileNameImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/StreamImp.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/io/IEInit.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/jpeg/jpegfilt.h"
#include "metadata/ExifMetaData.h"
#include "metadata/JPEGMetaData.h"
#include "metadata/MetaDataImp.h"
#include "metadata/Vesk.Exif.Data.h"
#include "metadata/Vesk.Exif.IPTC.h"
#include "metadata/Vesk.Exif.JPEG.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.h"

namespace fs = std::filesystem;

namespace {

constexpr int FileCount = 1000;
constexpr int Variants = 10;

// The whole file in one read (a string stream would grow and copy it several times).
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary | std::ios::ate);
  if (!f) return {};
  std::string s(size_t(std::max<std::streamoff>(0, f.tellg())), '\0');
  f.seekg(0);
  f.read(s.data(), std::streamsize(s.size()));
  s.resize(size_t(std::max<std::streamsize>(0, f.gcount())));
  return s;
}

void Put16(std::string& s, uint16_t v) { s += {char(v >> 8), char(v)}; }
void Put32(std::string& s, uint32_t v) {
  Put16(s, uint16_t(v >> 16));
  Put16(s, uint16_t(v));
}

// A big-endian directory at DirAt whose values follow it, offsets counted from Origin.
// Entries: ID, type, count, value bytes (big-endian).
struct TEntry {
  uint16_t id, type;
  uint32_t count;
  std::string value;
};
std::string Directory(const std::vector<TEntry>& entries, uint32_t dirAt, uint32_t origin) {
  std::string dir, data;
  Put16(dir, uint16_t(entries.size()));
  uint32_t dataAt = dirAt + 2 + 12 * uint32_t(entries.size()) + 4;
  for (const auto& e : entries) {
    Put16(dir, e.id);
    Put16(dir, e.type);
    Put32(dir, e.count);
    if (e.value.size() > 4) {
      Put32(dir, dataAt + uint32_t(data.size()) - origin);
      data += e.value;
      if (data.size() & 1) data.push_back('\0');
    } else {
      dir += e.value + std::string(4 - e.value.size(), '\0');
    }
  }
  Put32(dir, 0);
  return dir + data;
}

std::string Short(uint16_t v) {
  std::string s;
  Put16(s, v);
  return s;
}

// Maker notes whose offsets do not depend on where the note stands.
std::string MakerNote(int variant) {
  std::vector<TEntry> e;
  // IDs no maker gives a meaning, so no reader follows them anywhere.
  for (uint16_t id = 0x1001; id <= 0x1018; ++id) {
    if (id % 3 == 0)
      e.push_back({id, 2, 16, "text value " + std::to_string(variant) + std::string(16 - 11 - std::to_string(variant).size(), '\0')});
    else
      e.push_back({id, 3, 1, Short(uint16_t(id * variant))});
  }
  if (variant % 2)
    return std::string("Nikon\0\x02\x10\0\0MM\0\x2A\0\0\0\x08", 18) + Directory(e, 8, 0);
  return std::string("Apple iOS\0\0\x01MM", 14) + Directory(e, 14, 0);
}

// "Exif" 00 00 and a big-endian TIFF: IFD0 (Make, Model, ExifOffset), the EXIF directory
// with the maker note.
std::string ExifBlock(int variant) {
  std::string make = variant % 2 ? std::string("NIKON CORPORATION\0", 18) : std::string("Apple\0", 6);
  std::string model = "Model " + std::to_string(variant) + '\0';
  if (model.size() & 1) model.push_back('\0');
  std::string note = MakerNote(variant);
  uint32_t ifd0Size = 2 + 3 * 12 + 4;
  uint32_t exifAt = 8 + ifd0Size + uint32_t(make.size() + model.size());
  std::string t("MM\0\x2A\0\0\0\x08", 8);
  // The directory, then Make and Model (both of even size) right after it.
  t += Directory({{0x010F, 2, uint32_t(make.size()), make}, {0x0110, 2, uint32_t(model.size()), model},
                  {0x8769, 4, 1, std::string("\0\0\0\0", 4)}},
                 8, 0);
  // The EXIF pointer's value (entry 3), patched in.
  t[8 + 2 + 2 * 12 + 8] = char(exifAt >> 24), t[8 + 2 + 2 * 12 + 9] = char(exifAt >> 16);
  t[8 + 2 + 2 * 12 + 10] = char(exifAt >> 8), t[8 + 2 + 2 * 12 + 11] = char(exifAt);
  t += Directory({{0x927C, 7, uint32_t(note.size()), note}}, exifAt, 0);
  return std::string("Exif\0\0", 6) + t;
}

std::string SourceName(const char* prefix, int v) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%d.jpg", prefix, v);
  return name;
}

// The path in single quotes for the shell.
std::string Q(const fs::path& p) {
  std::string r(1, '\'');
  r += p.string();
  r += '\'';
  return r;
}

int Run(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  if (rc != 0) std::fprintf(stderr, "exif_bench: failed (%d): %s\n", rc, cmd.c_str());
  return rc;
}

bool MakeFiles(const fs::path& dir) {
  int have = 0;
  if (fs::exists(dir))
    for (auto& e : fs::directory_iterator(dir)) have += e.path().filename().string().rfind("photo-", 0) == 0;
  if (have == FileCount) return true;
  fs::remove_all(dir);
  fs::create_directories(dir / "src");
  for (int v = 1; v <= Variants; ++v) {
    fs::path src = dir / "src" / SourceName("v", v), thumb = dir / "src" / SourceName("t", v);
    fs::path plain = dir / "src" / SourceName("p", v);
    char make[160];
    std::snprintf(make, sizeof make, "/usr/bin/convert -size 1152x864 plasma:fractal -seed %d -quality 90 ", v);
    std::string resize = "/usr/bin/convert ";
    resize += Q(plain);
    resize += " -resize 160x120 ";
    resize += Q(thumb);
    if (Run(make + Q(plain)) || Run(resize)) return false;
    // The maker note goes in first, as an APP1 after SOI; exiftool keeps it while adding the rest.
    std::string jpeg = ReadFile(plain), block = ExifBlock(v);
    std::string seg("\xFF\xE1", 2);
    Put16(seg, uint16_t(block.size() + 2));
    std::ofstream(src, std::ios::binary) << jpeg.substr(0, 2) + seg + block + jpeg.substr(2);
    char tags[1024];
    std::snprintf(tags, sizeof tags,
                  "-Artist='Photographer %d' -DateTimeOriginal='2024:05:0%d 10:20:30' -SubSecTimeOriginal=%d "
                  "-CreateDate='2024:05:0%d 10:20:31' -ExposureTime=1/125 -FNumber=5.6 -ISO=200 -FocalLength=35 "
                  "-GPSLatitude=48.%d -GPSLatitudeRef=N -GPSLongitude=9.%d -GPSLongitudeRef=E -GPSAltitude=480 "
                  "-GPSTimeStamp=10:20:30 -GPSDateStamp=2024:05:01 -InteropIndex=R98 -UserComment='comment %d' "
                  "-XPTitle='Title %d'",
                  v, v % 9 + 1, v * 7, v % 9 + 1, v, v, v, v);
    std::string cmd = "exiftool -q -overwrite_original ";
    cmd += tags;
    cmd += ' ';
    cmd += Q("-ThumbnailImage<=" + thumb.string());
    cmd += ' ';
    cmd += Q(src);
    if (Run(cmd)) return false;
  }
  for (int i = 1; i <= FileCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo-%04d.jpg", i);
    fs::copy_file(dir / "src" / SourceName("v", (i - 1) % Variants + 1), dir / name);
  }
  return true;
}

// Loads one file and takes every tag's text; returns the number of tags.
size_t LoadAll(TStream& s) {
  TExifData d;
  if (!d.LoadFromGraphic(s)) return 0;
  size_t n = 0;
  for (int k = esGeneral; k <= esMakerNote; ++k)
    for (TExifTag* t : d.Sections(TExifSectionKind(k)).Tags()) {
      t->AsString();
      ++n;
    }
  return n;
}

double Seconds(std::chrono::steady_clock::time_point a) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

int RunLoad(int argc, char** argv) {
  fs::path data = argc > 2 ? fs::path(argv[2]) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "bench-data" / "exif";
  if (!MakeFiles(data)) return 1;
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().rfind("photo-", 0) == 0) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  // Every file must carry its maker note, thumbnail and GPS before anything is timed.
  for (size_t i = 0; i < size_t(Variants) && i < files.size(); ++i) {
    TExifData d;
    TFileStream s(files[i], fmOpenRead | fmShareDenyWrite);
    d.LoadFromGraphic(s);
    if (d.Sections(esMakerNote).Count() != 24 || !d.HasThumbnail() || d.Sections(esGPS).Count() == 0) {
      std::fprintf(stderr, "exif_bench: %s lacks its maker note, thumbnail or GPS\n", files[i].c_str());
      return 1;
    }
  }
  double ours = 1e9, theirs = 1e9;
  size_t tags = 0;
  std::string list;
  for (const auto& f : files) {
    list += ' ';
    list += Q(f);
  }
  for (int rep = 0; rep < 3; ++rep) {
    auto t0 = std::chrono::steady_clock::now();
    tags = 0;
    for (const auto& f : files) {
      TFileStream s(f, fmOpenRead | fmShareDenyWrite);
      tags += LoadAll(s);
    }
    ours = std::min(ours, Seconds(t0));
    t0 = std::chrono::steady_clock::now();
    if (Run("exiv2 -pa" + list + " > /dev/null 2>&1")) return 1;
    theirs = std::min(theirs, Seconds(t0));
  }
  std::printf("exif_bench load: %zu exiftool-made JPEGs (GPS, thumbnail, maker note), %zu tag texts; best of 3\n",
              files.size(), tags);
  std::printf("  TExifData load + every tag's text  %9.0f files/s\n", double(files.size()) / ours);
  std::printf("  exiv2 -pa (one run)                %9.0f files/s\n", double(files.size()) / theirs);
  std::printf("  ratio (exiv2 time / ours)          %9.1fx\n", theirs / ours);
  return 0;
}

std::vector<std::string> CopyAfresh(const std::vector<std::string>& files, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::vector<std::string> out;
  for (const auto& f : files) {
    fs::path to = dir / fs::path(f).filename();
    fs::copy_file(f, to);
    out.push_back(to.string());
  }
  return out;
}

std::string QuotedList(const std::vector<std::string>& files) {
  std::string list;
  for (const auto& f : files) {
    list += ' ';
    list += Q(f);
  }
  return list;
}

int RunSave(int argc, char** argv) {
  fs::path data = argc > 2 ? fs::path(argv[2]) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "bench-data" / "exif";
  if (!MakeFiles(data)) return 1;
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().rfind("photo-", 0) == 0) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  const fs::path work = data.parent_path() / "exif-save";
  double ours = 1e9, exiv2 = 1e9, exiftool = 1e9;
  for (int rep = 0; rep < 2; ++rep) {
    std::vector<std::string> copies = CopyAfresh(files, work / "ours");
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& f : copies) {
      TExifData d;
      if (!d.LoadFromGraphic(f)) return 1;
      d.SetSoftware("x");
      d.SaveToGraphic(f);
    }
    ours = std::min(ours, Seconds(t0));
    // What was saved reads back, maker note and thumbnail included.
    TExifData check;
    if (!check.LoadFromGraphic(copies.front()) || check.Software() != "x" || !check.HasThumbnail() ||
        check.Sections(esMakerNote).Count() != 24) {
      std::fprintf(stderr, "exif_bench: %s did not save as set\n", copies.front().c_str());
      return 1;
    }
    copies = CopyAfresh(files, work / "exiv2");
    t0 = std::chrono::steady_clock::now();
    if (Run("exiv2 -M'set Exif.Image.Software x'" + QuotedList(copies) + " > /dev/null 2>&1")) return 1;
    exiv2 = std::min(exiv2, Seconds(t0));
  }
  // The same work on the bytes in memory: what the files cost beyond it is the safe
  // replace (temporary file, fsync, rename) of every save.
  std::vector<std::string> bytes;
  for (const auto& f : files) bytes.push_back(ReadFile(f));
  double memory = 1e9;
  for (int rep = 0; rep < 2; ++rep) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& b : bytes) {
      TMemoryStream m;
      m.WriteBuffer(b.data(), int64_t(b.size()));
      m.SetPosition(0);
      TExifData d;
      if (!d.LoadFromGraphic(m)) return 1;
      d.SetSoftware("x");
      d.SaveToGraphic(m);
    }
    memory = std::min(memory, Seconds(t0));
  }
  std::vector<std::string> copies = CopyAfresh(files, work / "exiftool");
  auto t0 = std::chrono::steady_clock::now();
  if (Run("exiftool -q -overwrite_original -Software=x" + QuotedList(copies) + " > /dev/null 2>&1")) return 1;
  exiftool = Seconds(t0);
  fs::remove_all(work);
  std::printf("exif_bench save: %zu exiftool-made JPEGs (GPS, thumbnail, maker note), Software set and saved back\n",
              files.size());
  std::printf("  TExifData load + set + SaveToGraphic  %9.0f files/s (best of 2)\n", double(files.size()) / ours);
  std::printf("  the same in memory (no file I/O)      %9.0f files/s (best of 2)\n", double(files.size()) / memory);
  std::printf("  exiv2 -M (one run)                     %9.0f files/s (best of 2)\n", double(files.size()) / exiv2);
  std::printf("  exiftool -overwrite_original (one run) %9.0f files/s\n", double(files.size()) / exiftool);
  std::printf("  ratio (exiv2 time / ours)              %9.1fx\n", exiv2 / ours);
  std::printf("  ratio (exiftool time / ours)           %9.1fx\n", exiftool / ours);
  std::printf("  ratio (exiv2 time / ours in memory)    %9.1fx\n", exiv2 / memory);
  return 0;
}

// ---- The road of a picture's metadata ----

void RegisterRoadServices() {
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(New<TVFSPlainFileSystemProtocolHandler>()));
  vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(New<TVFSFileUriProtocolHandler>()));
  GetInterfaceFactory()->RegisterSingleton(IVirtualFileSystem::IID, IPtr<IInterface>(ToIInterface(vfs.get())),
                                           HInstance);
  GetInterfaceFactory()->RegisterOnDemand(IVFSFileEnvironment::IID, IPtr<ICreator>(New<TCreator<TFileEnvironment>>()),
                                          HInstance);
  RegisterJPEGMetaDataClasses();
}

// The frame size of a JPEG file; False when it has no frame header.
bool FrameSize(TStream& s, int32_t& w, int32_t& h) {
  IPtr<IJPEGHeaderParser> parser = CreateJPEGHeaderParser(&s, {0xC0, 0xC1, 0xC2, 0xC3, 0xC5, 0xC6, 0xC7}, soReference);
  while (parser->MoveNext()) {
    TMetadataBlockDataStream& data = parser->Current()->Data();
    if (data.GetSize() < 6) continue;
    w = JPEGFrameWidth(static_cast<const uint8_t*>(data.Memory()));
    h = JPEGFrameHeight(static_cast<const uint8_t*>(data.Memory()));
    return true;
  }
  return false;
}

// The road from Source into the written result Target, as the effects take it: load, DNF
// round trip, orientation removed, resolution and size set, thumbnail removed, injection.
bool Road(const std::string& Source, const std::string& Target, float Dpi) {
  IPtr<TSingleFilename> owner = Make<TSingleFilename>(Source);
  IPtr<TMetaData> md = Make<TMetaData>();
  md->ActAsInterface();
  md->SetOwner(IPtr<IInterface>(static_cast<IFilename*>(owner.get())));
  md->LoadMetaData(nullptr, true);
  {
    TMemoryStream memory;
    IPtr<IDNFStream> dnf = Supports<IDNFStream>(New<TDNFStream>(&memory, ssSimpleStream)->ActAsInterface());
    if (!md->SaveToStream(dnf)) return false;
    dnf->Seek(0);
    if (!md->LoadFromStream(dnf)) return false;
  }
  IPtr<IStream> out(New<TTStreamWrapper>(new TFileStream(Target, fmOpenReadWrite), true));
  int32_t w = 0, h = 0;
  {
    TIStreamWrapper s(out);
    if (!FrameSize(s, w, h)) return false;
  }
  IPtr<TJPEGMetaDataCreator> creator = Make<TJPEGMetaDataCreator>();
  bool ok = true;
  for (int32_t i = 0; i < md->GetContainerCount(); ++i) {
    IPtr<IMetaDataContainer> c;
    md->GetContainer(i, c);
    if (IPtr<IExifMetaDataContainer> exif = Supports<IExifMetaDataContainer>(c))
      if (exif->HasOrientation()) exif->SetOrientation(0);
    if (IPtr<IImageResolutionMetaData> r = Supports<IImageResolutionMetaData>(c)) r->SetResolution(Dpi, Dpi);
    if (IPtr<IImageSizeMetaData> size = Supports<IImageSizeMetaData>(c)) {
      if (size->HasImageWidth()) size->SetImageWidth(w);
      if (size->HasImageHeight()) size->SetImageHeight(h);
    }
  }
  for (int32_t i = 0; i < md->GetContainerCount(); ++i) {
    IPtr<IMetaDataContainer> c;
    md->GetContainer(i, c);
    IPtr<IInjectableMetaDataContainer> inject = Supports<IInjectableMetaDataContainer>(c);
    IPtr<IInterfaceIdent> ident = Supports<IInterfaceIdent>(c);
    if (!inject || !ident || !creator->SupportsContainer(Target, ident->InterfaceIdent())) continue;
    if (IPtr<IExifMetaDataContainer> exif = Supports<IExifMetaDataContainer>(c)) exif->RemoveThumbnail();
    ok = inject->InjectToStream(out) && ok;
  }
  return ok;
}

// Sources (the photos with orientation 6, XMP and IPTC) in DIR/copy/src and their results
// (re-encoded at half size without metadata) in DIR/copy/results, made once.
bool MakeCopyFiles(const fs::path& data, std::vector<std::string>& sources, std::vector<std::string>& results) {
  const fs::path dir = data / "copy";
  auto list = [](const fs::path& d) {
    std::vector<std::string> r;
    if (fs::exists(d))
      for (auto& e : fs::directory_iterator(d))
        if (e.path().filename().string().rfind("photo-", 0) == 0) r.push_back(e.path().string());
    std::sort(r.begin(), r.end());
    return r;
  };
  sources = list(dir / "src");
  results = list(dir / "results");
  if (sources.size() == size_t(FileCount) && results.size() == size_t(FileCount)) return true;
  fs::remove_all(dir);
  fs::create_directories(dir / "variants");
  fs::create_directories(dir / "src");
  fs::create_directories(dir / "results");
  for (int v = 1; v <= Variants; ++v) {
    const fs::path src = dir / "variants" / SourceName("v", v), res = dir / "variants" / SourceName("r", v);
    fs::copy_file(data / "src" / SourceName("v", v), src);
    char tags[512];
    std::snprintf(tags, sizeof tags,
                  "-n -Orientation=6 -XResolution=300 -YResolution=300 -ResolutionUnit=2 -ExifImageWidth=1152 "
                  "-ExifImageHeight=864 -XMP-dc:Title='Title %d' -XMP-dc:Subject=a -XMP-dc:Subject=b "
                  "-XMP-photoshop:City=Ulm -IPTC:Keywords=k1 -IPTC:Keywords=k2 -IPTC:City=Ulm "
                  "-IPTC:Caption-Abstract='Caption %d'",
                  v, v);
    if (Run("exiftool -q -overwrite_original " + std::string(tags) + " " + Q(src)) ||
        Run("/usr/bin/convert " + Q(src) + " -strip -resize 50% -quality 90 " + Q(res)))
      return false;
  }
  sources.clear();
  results.clear();
  for (int i = 1; i <= FileCount; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "photo-%04d.jpg", i);
    const int v = (i - 1) % Variants + 1;
    fs::copy_file(dir / "variants" / SourceName("v", v), dir / "src" / name);
    fs::copy_file(dir / "variants" / SourceName("r", v), dir / "results" / name);
    sources.push_back((dir / "src" / name).string());
    results.push_back((dir / "results" / name).string());
  }
  return true;
}

int RunCopy(int argc, char** argv) {
  fs::path data = argc > 2 ? fs::path(argv[2]) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "bench-data" / "exif";
  std::vector<std::string> sources, results;
  if (!MakeFiles(data) || !MakeCopyFiles(data, sources, results)) return 1;
  RegisterRoadServices();
  const fs::path work = data.parent_path() / "exif-copy";
  const fs::path srcDir = fs::path(sources.front()).parent_path();
  double ours = 1e9, exiv2 = 1e9, exiftool = 1e9;
  for (int rep = 0; rep < 2; ++rep) {
    std::vector<std::string> copies = CopyAfresh(results, work / "ours");
    auto t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < copies.size(); ++i)
      if (!Road(sources[i], copies[i], 150.0f)) {
        std::fprintf(stderr, "exif_bench: the road into %s failed\n", copies[i].c_str());
        return 1;
      }
    ours = std::min(ours, Seconds(t0));
    // The result carries what the road promises.
    TExifData check;
    TIPTCData iptc;
    iptc.LoadFromGraphic(copies.front());
    if (!check.LoadFromGraphic(copies.front()) || check.Orientation() != toUndefined || check.HasThumbnail() ||
        check.Sections(esMakerNote).Count() != 24 || check.Sections(esGPS).Count() == 0 ||
        check.Resolution().X().Numerator != 150 || check.ExifImageWidth().Value() != 576 ||
        !check.XMPPacket().DataToLazyLoad() || iptc.Empty()) {
      std::fprintf(stderr, "exif_bench: %s did not come out as the road makes it\n", copies.front().c_str());
      return 1;
    }

    // exiv2: the sources' metadata out into .exv files beside them, then into the results.
    copies = CopyAfresh(results, work / "exiv2");
    for (auto& e : fs::directory_iterator(srcDir))
      if (e.path().extension() == ".exv") fs::remove(e.path());
    t0 = std::chrono::steady_clock::now();
    if (Run("exiv2 -ea" + QuotedList(sources) + " > /dev/null 2>&1") ||
        Run("exiv2 -ia -l " + Q(srcDir) + QuotedList(copies) + " > /dev/null 2>&1"))
      return 1;
    exiv2 = std::min(exiv2, Seconds(t0));
    for (auto& e : fs::directory_iterator(srcDir))
      if (e.path().extension() == ".exv") fs::remove(e.path());
  }
  std::vector<std::string> copies = CopyAfresh(results, work / "exiftool");
  auto t0 = std::chrono::steady_clock::now();
  if (Run("exiftool -q -overwrite_original -tagsfromfile " + Q(srcDir / "%f.%e") + " -all:all " +
          Q(work / "exiftool") + " > /dev/null 2>&1"))
    return 1;
  exiftool = Seconds(t0);
  fs::remove_all(work);
  const double n = double(sources.size());
  std::printf("exif_bench copy: %zu JPEGs (EXIF with GPS, thumbnail, maker note; XMP; IPTC) into re-encoded results\n",
              sources.size());
  std::printf("  the road (load, DNF, edit, inject x3)   %9.0f files/s (best of 2)\n", n / ours);
  std::printf("  exiv2 -ea then -ia (two runs)            %9.0f files/s (best of 2)\n", n / exiv2);
  std::printf("  exiftool -tagsfromfile (one run)         %9.0f files/s\n", n / exiftool);
  std::printf("  ratio (exiv2 time / ours)                %9.2fx\n", exiv2 / ours);
  std::printf("  ratio (exiftool time / ours)             %9.2fx\n", exiftool / ours);
  return 0;
}

// ---- The image library's EXIF block ----

// Reads the file's EXIF block into Params (parameters only, metadata on).
bool ReadImagingEXIF(TStream& s, TIOParamsVals& p) {
  std::atomic<bool> aborting{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  DecodeJPEGStream(&s, nullptr, nullptr, p, pr, true, false, true, false, true, false, -1, false);
  return !aborting && p.EXIF_HasEXIFData;
}

// Reads the file, sets Software and injects the block into the file again.
bool ReinjectImagingEXIF(const std::string& f) {
  const std::string bytes = ReadFile(f);
  // The file's bytes are read where they are; the output is written to the file in one go.
  TIEMemStream in(bytes.data(), int64_t(bytes.size()));
  TMemoryStream out;
  TIOParamsVals p;
  if (!ReadImagingEXIF(in, p)) return false;
  p.EXIF_Software = "x";
  in.SetPosition(0);
  std::atomic<bool> aborting{false};
  TProgressRec pr;
  pr.Aborting = &aborting;
  if (!InjectEXIFIntoJpeg(in, out, p, pr)) return false;
  TFileStream dst(f, fmCreate);
  dst.WriteBuffer(out.Memory(), out.GetSize());
  return true;
}

int RunImaging(int argc, char** argv) {
  InitializeImageIOUnit();
  fs::path data = argc > 2 ? fs::path(argv[2]) : fs::canonical("/proc/self/exe").parent_path().parent_path() / "bench-data" / "exif";
  if (!MakeFiles(data)) return 1;
  std::vector<std::string> files;
  for (auto& e : fs::directory_iterator(data))
    if (e.path().filename().string().rfind("photo-", 0) == 0) files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  std::vector<std::string> bytes;
  for (const auto& f : files) bytes.push_back(ReadFile(f));
  const fs::path work = data.parent_path() / "exif-imaging";
  double read = 1e9, exiv2Read = 1e9, reinject = 1e9, exiv2Set = 1e9;
  for (int rep = 0; rep < 2; ++rep) {
    auto t0 = std::chrono::steady_clock::now();
    for (const auto& b : bytes) {
      TMemoryStream m;
      m.WriteBuffer(b.data(), int64_t(b.size()));
      m.SetPosition(0);
      TIOParamsVals p;
      if (!ReadImagingEXIF(m, p) || !p.EXIF_Bitmap() || p.EXIF_Bitmap()->IsEmpty()) {
        std::fprintf(stderr, "exif_bench: no EXIF block or thumbnail read\n");
        return 1;
      }
    }
    read = std::min(read, Seconds(t0));
    t0 = std::chrono::steady_clock::now();
    if (Run("exiv2 -pa" + QuotedList(files) + " > /dev/null 2>&1")) return 1;
    exiv2Read = std::min(exiv2Read, Seconds(t0));

    std::vector<std::string> copies = CopyAfresh(files, work / "ours");
    t0 = std::chrono::steady_clock::now();
    for (const auto& f : copies)
      if (!ReinjectImagingEXIF(f)) {
        std::fprintf(stderr, "exif_bench: %s could not be injected\n", f.c_str());
        return 1;
      }
    reinject = std::min(reinject, Seconds(t0));
    {
      TFileStream s(copies.front(), fmOpenRead | fmShareDenyWrite);
      TIOParamsVals p;
      if (!ReadImagingEXIF(s, p) || p.EXIF_Software != "x") {
        std::fprintf(stderr, "exif_bench: %s did not save as set\n", copies.front().c_str());
        return 1;
      }
    }
    copies = CopyAfresh(files, work / "exiv2");
    t0 = std::chrono::steady_clock::now();
    if (Run("exiv2 -M'set Exif.Image.Software x'" + QuotedList(copies) + " > /dev/null 2>&1")) return 1;
    exiv2Set = std::min(exiv2Set, Seconds(t0));
  }
  fs::remove_all(work);
  const double n = double(files.size());
  std::printf("exif_bench imaging: %zu exiftool-made JPEGs (GPS, thumbnail, maker note); best of 2\n", files.size());
  std::printf("  EXIF block read (parameters only)      %9.0f files/s\n", n / read);
  std::printf("  exiv2 -pa (one run)                    %9.0f files/s\n", n / exiv2Read);
  std::printf("  read + Software + InjectEXIFIntoJpeg   %9.0f files/s\n", n / reinject);
  std::printf("  exiv2 -M (one run)                     %9.0f files/s\n", n / exiv2Set);
  std::printf("  ratio read (exiv2 time / ours)         %9.1fx\n", exiv2Read / read);
  std::printf("  ratio re-injection (exiv2 time / ours) %9.1fx\n", exiv2Set / reinject);
  return 0;
}

void BM_ExifLoad(benchmark::State& state) {
  std::string block = ExifBlock(3);
  std::string jpeg("\xFF\xD8\xFF\xE1", 4);
  Put16(jpeg, uint16_t(block.size() + 2));
  jpeg += block + std::string("\xFF\xD9", 2);
  for (auto _ : state) {
    TUserMemoryStream s(jpeg.data(), int32_t(jpeg.size()));
    benchmark::DoNotOptimize(LoadAll(s));
  }
}
BENCHMARK(BM_ExifLoad);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "load") return RunLoad(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "save") return RunSave(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "copy") return RunCopy(argc, argv);
  if (argc > 1 && std::string(argv[1]) == "imaging") return RunImaging(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
