// Files read through the "package" handler beside the same files read through the plain
// handler, with 1 and 4 threads, and zip entries read through the "zip" handler beside
// libzip called directly, in one run. The summary prints the ratios against the goals:
// packages within 1.5x of plain reads, zip entries within 1.2x of libzip.
//
// 2,000 files of 4-64 KiB are written once into a temporary folder, into one package
// (the content chunk and file table written with the DNF stream) and, 200 of them, into
// a zip archive made with /usr/bin/zip. Every iteration opens one file by name, reads it
// to the end and lets it go; the files are taken in a fixed shuffled order.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "framework/DNFStreamImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/Plugins.h"
#include "framework/StreamImp.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Package.Repository.Imp.h"
#include "vfs/VFS.Protocol.Package.Imp.h"
#include "vfs/VFS.Protocol.Zip.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFS.URI.h"

namespace {

namespace fs = std::filesystem;

// The archive holds the first kZipFiles entries of Names, so an index below 200 is valid for the
// folder, the package and the archive.
constexpr int kFiles = 2000;
constexpr int kZipFiles = 200;

struct TSetup {
  fs::path Folder;
  std::vector<std::string> Names;  // relative, "d07/f0123.bin"
  // A permutation of the indices into Names, shared by the benchmark threads and not changed after
  // WriteFiles.
  std::vector<int> Order;
  std::string Package;
  std::string Zip;
  int64_t TotalBytes = 0;
};
TSetup gSetup;
std::map<std::string, double> gTimes;  // seconds per iteration by benchmark name

void Die(const char* what) {
  std::fprintf(stderr, "package_bench: %s\n", what);
  std::exit(1);
}

void WriteFiles() {
  // The process id keeps runs that overlap in separate folders.
  gSetup.Folder = fs::temp_directory_path() / ("package_bench_" + std::to_string(::getpid()));
  fs::create_directories(gSetup.Folder / "files");
  // The fixed seed repeats the same sizes and bytes in every run. The shuffle below draws from the
  // same generator, so an added or removed draw changes the order of the reads too.
  std::mt19937 gen(20);
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    // The files are spread over 20 folders by i % 20; file 27 becomes "d07/f0027.bin".
    std::snprintf(name, sizeof name, "d%02d/f%04d.bin", i % 20, i);
    // The remainder runs from 0 to 61440, so sizes run from 4096 to 65536 bytes. The largest just
    // fills ReadStream's buffer.
    size_t size = 4096 + gen() % (60 * 1024 + 1);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = char(gen() & 0x3F);  // compressible, as images are not: fair to both
    fs::create_directories((gSetup.Folder / "files" / name).parent_path());
    FILE* f = std::fopen((gSetup.Folder / "files" / name).c_str(), "wb");
    if (!f || std::fwrite(bytes.data(), 1, size, f) != size) Die("cannot write the files");
    std::fclose(f);
    gSetup.Names.push_back(name);
    gSetup.TotalBytes += int64_t(size);
  }
  for (int i = 0; i < kFiles; ++i) gSetup.Order.push_back(i);
  std::shuffle(gSetup.Order.begin(), gSetup.Order.end(), gen);
}

void WritePackage() {
  gSetup.Package = (gSetup.Folder / "bench.dnpkg").string();
  std::vector<int64_t> positions, sizes;
  // Declared before dnf, so the file stream outlives the DNF stream that writes through it.
  TFileStream out(gSetup.Package, fmCreate);
  IPtr<IDNFStream> dnf(New<TDNFStreamImp>());
  dnf->SetBaseStream(StreamToIStream(&out, false), ssStreamCreate);
  dnf->SetFormat(0x1501);
  // The contents are written ahead of the file table because the table stores each file's
  // position, which is known only once the writing has reached it.
  dnf->BeginChunk(0x102);
  for (const std::string& name : gSetup.Names) {
    TFileStream in((gSetup.Folder / "files" / name).string(), fmOpenRead);
    std::string bytes(size_t(in.GetSize()), '\0');
    in.ReadBuffer(bytes.data(), int64_t(bytes.size()));
    // Taken just before the data is written, so it marks where this file's bytes begin.
    positions.push_back(dnf->GetStreamPosition());
    sizes.push_back(int64_t(bytes.size()));
    dnf->WriteData(bytes.data(), int32_t(bytes.size()));
  }
  dnf->EndChunk();
  dnf->BeginChunk(0x101);
  // The table chunk has two parts: a sub-chunk with the number of files, then one that holds a
  // nested sub-chunk per file. Each entry's fields go in a fixed order: name, a second string,
  // position, size, a double. Every begin needs its matching end.
  dnf->BeginSubChunk(0);
  dnf->WriteInteger(kFiles);
  dnf->EndSubChunk();
  dnf->BeginSubChunk(0);
  for (int i = 0; i < kFiles; ++i) {
    dnf->BeginSubChunk(0);
    dnf->WriteString(gSetup.Names[size_t(i)]);
    dnf->WriteString("");
    dnf->WriteInt64(positions[size_t(i)]);
    dnf->WriteInt64(sizes[size_t(i)]);
    dnf->WriteDouble(45000.0);
    dnf->EndSubChunk();
  }
  dnf->EndSubChunk();
  dnf->EndChunk();
  // Detaches the DNF stream from out while both still exist; nothing may be written through dnf
  // after this.
  dnf->SetBaseStream(nullptr, ssNoStream);
}

void WriteZip() {
  gSetup.Zip = (gSetup.Folder / "bench.zip").string();
  std::string list;
  for (int i = 0; i < kZipFiles; ++i) list += " " + gSetup.Names[size_t(i)];
  // zip runs inside the files folder so that entries are stored under the relative names in Names,
  // which both zip benchmarks look up.
  std::string cmd = "cd '" + (gSetup.Folder / "files").string() + "' && /usr/bin/zip -q -6 '" + gSetup.Zip + "'" + list;
  if (std::system(cmd.c_str()) != 0) Die("/usr/bin/zip failed");
}

void RegisterServices() {
  // The factories are initialised before anything is registered with them. The protocol handlers
  // and the repository must be in place before the first benchmark opens a stream.
  InitializeInterfaceFactories();
  InitializeObjectPlugins();
  IPtr<TVirtualFileSystem> vfs = Make<TVirtualFileSystem>();
  vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPlainFileSystemProtocolHandler>()));
  vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSZipProtocolHandler>()));
  vfs->RegisterProtocolHandler(IPtr<IVFSProtocolHandler>(Make<TVFSPackageProtocolHandler>()));
  RegisterSingletonByTypeInfo<IVirtualFileSystem>(IPtr<IInterface>(ToIInterface(vfs.get())), HInstance);
  IPtr<TPackageRepository> repository = Make<TPackageRepository>();
  RegisterSingletonByTypeInfo<IPackageRepository>(IPtr<IInterface>(ToIInterface(repository.get())), HInstance);
  // The first argument is the name that BM_Package puts in brackets in its URI, so the two must
  // agree. The package file must already be written.
  if (!repository->AddPackage("bench.dnpkg", gSetup.Package, {})) Die("the package does not open");
}

int64_t ReadStream(const IPtr<IStream>& s) {
  // One buffer per thread: threads do not overwrite each other's data, and the allocation is paid
  // only on a thread's first read.
  static thread_local std::vector<char> buf(65536);
  int64_t total = 0;
  int32_t n;
  while ((n = s->Read(buf.data(), int32_t(buf.size()))) > 0) total += n;
  // Zero or a negative count ends the loop, so a read that breaks off midway returns the bytes
  // received until then.
  return total;
}

// One name per iteration in the shuffled order, each thread starting elsewhere.
template <class F>
void Loop(benchmark::State& state, int count, F read) {
  int64_t bytes = 0;
  // Thread 3 starts at 2991, which wraps to place 991 of the 2,000. The threads thus begin far
  // apart and do not read the same files in step.
  size_t k = size_t(state.thread_index()) * 997;
  for (auto _ : state) {
    // The second remainder folds the order onto the first count files. With 200 zip entries, index
    // 1234 becomes 34, and one pass through Order reads each entry ten times.
    int i = gSetup.Order[k++ % gSetup.Order.size()] % count;
    int64_t got = read(i);
    // The read functions return -1 when a file does not open. Zero is a failure as well, since no
    // file is shorter than 4096 bytes.
    if (got <= 0) state.SkipWithError("a file did not read");
    bytes += got;
  }
  state.SetBytesProcessed(bytes);
}

void BM_Plain(benchmark::State& state) {
  Loop(state, kFiles, [](int i) {
    // The stream is released when the lambda returns, so opening, reading and letting go all fall
    // within the timed iteration.
    IPtr<IStream> s;
    return TVFSTools::GetStream((gSetup.Folder / "files" / gSetup.Names[size_t(i)]).string(), nullptr, s)
               ? ReadStream(s)
               : -1;
  });
}

void BM_Package(benchmark::State& state) {
  Loop(state, kFiles, [](int i) {
    IPtr<IStream> s;
    return TVFSTools::GetStream("package://[bench.dnpkg]/" + gSetup.Names[size_t(i)], nullptr, s) ? ReadStream(s)
                                                                                                  : -1;
  });
}

void BM_ZipHandler(benchmark::State& state) {
  // Worked out once ahead of the loop, so turning the path into a URI authority is not timed.
  std::string authority = TURIHelper::FilenameToAuthority(gSetup.Zip);
  Loop(state, kZipFiles, [&](int i) {
    IPtr<IStream> s;
    return TVFSTools::GetStream("zip://[" + authority + "]/" + gSetup.Names[size_t(i)], nullptr, s) ? ReadStream(s)
                                                                                                   : -1;
  });
}

void BM_Libzip(benchmark::State& state) {
  Loop(state, kZipFiles, [](int i) -> int64_t {
    int error = 0;
    // The archive is opened anew for each file, so libzip reads the archive's directory every time
    // and that cost is part of the baseline.
    zip_t* archive = zip_open(gSetup.Zip.c_str(), ZIP_RDONLY, &error);
    if (!archive) return -1;
    // Stays -1 when the name is not found or the entry does not open; it becomes 0 only once there
    // is something to read.
    int64_t total = -1;
    zip_int64_t index = zip_name_locate(archive, gSetup.Names[size_t(i)].c_str(), ZIP_FL_NOCASE);
    zip_file_t* file = index < 0 ? nullptr : zip_fopen_index(archive, zip_uint64_t(index), 0);
    if (file) {
      static thread_local std::vector<char> buf(65536);
      total = 0;
      zip_int64_t n;
      while ((n = zip_fread(file, buf.data(), buf.size())) > 0) total += n;
      zip_fclose(file);
    }
    // Closes the archive without trying to write anything back. The entry has to be closed before
    // this.
    zip_discard(archive);
    return total;
  });
}

// UseRealTime measures wall-clock time, which is what counts with several threads. It also adds
// "/real_time" to the benchmark names, and main looks them up in that form.
BENCHMARK(BM_Plain)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_Package)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_ZipHandler)->Threads(1)->UseRealTime();
BENCHMARK(BM_Libzip)->Threads(1)->UseRealTime();

class TRecordingReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the time of each successful run and then passes everything on to the console output.
  // Aggregates and failed runs are not stored, so PrintComparison finds no entry for a failed
  // benchmark.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        gTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
};

void PrintComparison(const char* what, const std::string& ours, const std::string& base, double goal) {
  auto o = gTimes.find(ours), b = gTimes.find(base);
  // Prints no row when either side has no usable time, for example because a command-line filter
  // left that benchmark out.
  if (o == gTimes.end() || b == gTimes.end() || b->second <= 0) return;
  double ratio = o->second / b->second;
  // The stored times are in nanoseconds, the benchmark library's default unit, so dividing by 1e3
  // gives microseconds.
  std::printf("%-28s %10.2f us %10.2f us %7.2fx %5.1fx %s\n", what, o->second / 1e3, b->second / 1e3, ratio, goal,
              ratio <= goal ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  // The order matters: WriteFiles fills Names and the folder, from which the package and the
  // archive are made, and RegisterServices opens the finished package.
  WriteFiles();
  WritePackage();
  WriteZip();
  RegisterServices();
  std::printf("%d files, %.1f MiB; zip: %d of them\n", kFiles, double(gSetup.TotalBytes) / 1048576.0, kZipFiles);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::printf("\n%-28s %13s %13s %8s %6s\n", "per file read", "ours", "baseline", "ratio", "goal");
  PrintComparison("package vs plain, 1 thread", "BM_Package/real_time/threads:1", "BM_Plain/real_time/threads:1", 1.5);
  PrintComparison("package vs plain, 4 threads", "BM_Package/real_time/threads:4", "BM_Plain/real_time/threads:4",
                  1.5);
  PrintComparison("zip handler vs libzip", "BM_ZipHandler/real_time/threads:1", "BM_Libzip/real_time/threads:1", 1.2);
  // The registered services and the file system are let go before the folder with the package and
  // the archive is deleted.
  GetInterfaceFactory()->Clear(0);
  ReleaseVirtualFileSystem();
  std::error_code ec;
  // With an error code passed in, a folder that cannot be removed does not throw, and the program
  // still ends with 0.
  fs::remove_all(gSetup.Folder, ec);
  return 0;
}
