// A 1 GiB virtual file travels from a drop source (its contents a file stream, produced on
// demand) to a target that fetches it with GetStream and writes it with CopyTo, beside cp of
// the same file (warm cache), in the same run. Goal: within 1.2x of cp, and a peak memory no
// more than 16 MiB above the start. BENCH_VIRTUAL_MIB sets another size.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dragdrop/DragDropFile.h"
#include "dragdrop/DragDropStartup.h"
#include "dragdrop/DragDropVirtualFile.h"
#include "dragdrop/DropTarget.h"
#include "platform/Windows.h"

namespace {

// The resident high-water mark of the process, in KiB.
long PeakKiB() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

double Seconds(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

}  // namespace

int main() {
  DragDropStartup();
  const uint64_t mib = std::getenv("BENCH_VIRTUAL_MIB") ? std::strtoull(std::getenv("BENCH_VIRTUAL_MIB"), nullptr, 10) : 1024;
  const auto dir = std::filesystem::temp_directory_path() / ("virtual-file-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string src = (dir / "source.bin").string(), ours = (dir / "ours.bin").string(),
                    theirs = (dir / "cp.bin").string();
  {
    std::ofstream out(src, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 2654435761u >> 24);
    for (uint64_t i = 0; i < mib; ++i) {
      block[0] = char(i);
      out.write(block.data(), std::streamsize(block.size()));
    }
  }
  const std::string cp = "/bin/cp " + src + " " + theirs;
  if (std::system(cp.c_str()) != 0) return 1;  // warms the cache

  PlatformUI::TWindowParams wp;
  wp.Width = wp.Height = 10;
  const PlatformUI::HWND window = PlatformUI::CreateWindow(
      wp, [](PlatformUI::HWND, uint32_t, PlatformUI::WPARAM, PlatformUI::LPARAM) { return PlatformUI::LRESULT(0); });
  double best = 1e9, bestCp = 1e9;
  long growth = 0;
  const long start = PeakKiB();
  for (int round = 0; round < 3; ++round) {
    std::filesystem::remove(ours);
    std::filesystem::remove(theirs);
    auto t = std::chrono::steady_clock::now();
    {
      TDropFileSource source(nullptr);
      TVirtualFileStreamDataFormat offered(&source);
      offered.FileNames().Add("source.bin");
      offered.SetOnGetStream([&](TFileContentsStreamOnDemandClipboardFormat*, int32_t, Ole::IStream*& S) {
        S = new TStreamAdapter(new TFileStream(src, fmOpenRead));
        S->AddRef();
      });
      auto* data = static_cast<Ole::IDataObject*>(&source);
      // The drop lands on a drop target over a window; the item is fetched through it.
      TDropMultiTarget target;
      target.DragTypes = {dtCopy};
      target.SetWinTarget(window);
      TVirtualFileStreamDataFormat received(&target);
      bool ok = false;
      target.OnDrop = [&](TObject*, TShiftState, PlatformUI::TPoint, int32_t&) {
        if (received.Count() != 1) return;
        Ole::IStream* in = received.FileContentsClipboardFormat()->GetStream(0);
        if (!in) return;
        Ole::ComPtr<Ole::IStream> out(new TStreamAdapter(new TFileStream(ours, fmCreate)));
        uint64_t read = 0, written = 0;
        const Ole::HRESULT r = in->CopyTo(out.get(), mib << 20, &read, &written);
        in->Release();
        ok = Ole::Succeeded(r) && written == mib << 20;
      };
      int32_t effect = Ole::DROPEFFECT_COPY;
      target.DragEnter(data, Ole::MK_LBUTTON, Ole::TPoint{1, 1}, effect);
      effect = Ole::DROPEFFECT_COPY;
      target.Drop(data, 0, Ole::TPoint{1, 1}, effect);
      if (!ok || effect != Ole::DROPEFFECT_COPY) return 1;
    }
    best = std::min(best, Seconds(t));
    t = std::chrono::steady_clock::now();
    if (std::system(cp.c_str()) != 0) return 1;
    bestCp = std::min(bestCp, Seconds(t));
    growth = PeakKiB() - start;
  }
  const bool same = std::system(("/usr/bin/cmp -s " + src + " " + ours).c_str()) == 0;
  std::printf("virtual file %llu MiB: GetStream + CopyTo %.3f s, cp %.3f s, ratio %.2f (goal <= 1.20)\n",
              static_cast<unsigned long long>(mib), best, bestCp, best / bestCp);
  std::printf("peak memory growth %.1f MiB (goal < 16), contents %s\n", growth / 1024.0, same ? "equal" : "DIFFER");
  std::filesystem::remove_all(dir);
  return same ? 0 : 1;
}
