// Fuzz target for the task tables of the three workers (IO, thumbnail, control) on a
// scratch folder: the input is a request payload, served by each worker as the host's
// request would be (no sockets); every "$S" in it stands for the scratch folder, so
// inputs can name its real paths. "apply", "saveFiles", "transferRecipe" and "dragfiles"
// are left out (they write where the request says, or wait for a user). Before each
// input the scratch store holds a process with a result, an item naming a picture in a
// watch folder, an item that is not JSON and a link to a picture outside the store;
// beside the store lie a cut JPEG, a FIFO and files that no request may touch. A crash,
// a hang, a huge allocation or a sentinel changed or gone is a finding.
//
// The per-image limit is lowered to 65536 pixels, so a thumbnail of any size the
// input asks for stays quick.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "framework/StreamImp.h"
#include "fuzz/FuzzScratch.h"
#include "imaging/core/util/IEImageLimits.h"
#include "json/jsonobject.h"
#include "raster/Bitmap32Imp.h"
#include "raster/ImageLoader.h"
#include "raster/ImageSaver.h"
#include "server/App.Worker.Control.h"
#include "server/App.Worker.IO.h"
#include "server/App.Worker.Thumbnail.h"
#include "server/zmqobjects.h"
#include "vfs/VFS.Tools.h"

namespace fuzz_worker_requests {

namespace fs = std::filesystem;

namespace {

using namespace fuzzscratch;

std::string Scratch;
std::unique_ptr<TWorker> Workers[3];

// A 2 x 2 BMP: the smallest picture every loader of the worker reads.
std::string SmallBmp() {
  std::string b = "BM";
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b += char((v >> (8 * i)) & 0xFF); };
  auto u16 = [&](uint16_t v) { b += char(v & 0xFF); b += char(v >> 8); };
  u32(70); u32(0); u32(54);
  u32(40); u32(2); u32(2); u16(1); u16(32); u32(0); u32(16); u32(2835); u32(2835); u32(0); u32(0);
  for (uint32_t p : {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu}) u32(p);
  return b;
}

const char* const kSentinels[] = {"outside/keep.bmp", "outside/meta.json", "outside/p/a.bmp.pwl", "dn_pwk/other.txt"};

void Setup() {
  Scratch = MakeScratch("/tmp/pwk-fuzz-workers-XXXXXX");
  setenv("XDG_RUNTIME_DIR", Scratch.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (Scratch + "/config").c_str(), 1);
  setenv("HOME", (Scratch + "/home").c_str(), 1);
  // The workers write one console line per request.
  Check(std::freopen("/dev/null", "w", stdout) != nullptr);
  IESetImageLimits(uint64_t(1) << 16, uint64_t(1) << 22);
  IESetCutPictureMaxPixels(int64_t(1) << 12);
  RegisterFileServices();
  IPtr<IInterfaceFactory> factory = GetInterfaceFactory();
  factory->RegisterOnDemand(IMemoryStream::IID, IPtr<ICreator>(New<TIMemoryStreamCreator>()), HInstance);
  RegisterBitmap32Classes();
  InitializeImageLoaders();
  InitializeImageSavers();
  Workers[0].reset(New<TIOWorker>("backend", nullptr));
  Workers[1].reset(New<TThumbnailWorker>("backend", nullptr));
  Workers[2].reset(New<TControlWorker>("control", nullptr));
  for (const char* s : kSentinels) Write(Scratch + "/" + s, s);
  Write(Scratch + "/outside/keep.bmp", SmallBmp());
  Write(Scratch + "/watch/w.bmp", SmallBmp());
  Write(Scratch + "/cut.jpg", std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
  Check(::mkfifo((Scratch + "/pipe.jpg").c_str(), 0600) == 0);
}

// The store as each input finds it.
void Seed() {
  std::string p = Scratch + "/dn_pwk/proc/r/p";
  Restore(p + "/a.bmp", SmallBmp());
  Restore(p + "/a.bmp.pwl", "{\"target\":\"" + p + "/a.bmp\",\"source\":\"/s/a.jpg\"}");
  Restore(p + "/w.bmp.pwl", "{\"target\":\"" + Scratch + "/watch/w.bmp\"}");
  Restore(p + "/bad.pwl", "{\"target\":");
  Restore(p + "/meta.json", "{\"expanded\":true}");
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(p + "/link.bmp", ec)))
    fs::create_symlink(Scratch + "/outside/keep.bmp", p + "/link.bmp", ec);
}

bool LeftOut(const IPtr<IJsonObject>& request) {
  if (!IsJsonType(request, stObject)) return false;
  IPtr<IJsonObject> task = request->AsObject()->GetO("task");
  if (!IsJsonType(task, stString)) return false;
  std::string key = task->AsString();
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return key == "apply" || key == "savefiles" || key == "transferrecipe" || key == "dragfiles";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Workers[0]) Setup();
  Seed();
  // Each input starts without cancelled ids: one that cancels request 1 must not turn every
  // later input into error 111.
  ClearCancelledRequests();
  std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t at = text.find("$S"); at != std::string::npos; at = text.find("$S", at + Scratch.size()))
    text.replace(at, 2, Scratch);
  // Parsed as the workers parse it, so a left-out task is seen however it is written.
  IPtr<IJsonObject> request = ParseJSONText(text);
  if (LeftOut(request)) return 0;

  // Each worker that has the task serves it; a request no worker knows goes to the IO
  // worker, whose dispatch logs it and sends nothing.
  std::string key;
  if (IsJsonType(request, stObject) && IsJsonType(request->AsObject()->GetO("task"), stString))
    key = request->AsObject()->GetO("task")->AsString();
  std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  bool known = false;
  for (auto& worker : Workers) known = known || worker->HasTask(key);
  for (auto& worker : Workers) {
    if (known ? !worker->HasTask(key) : worker != Workers[0]) continue;
    TZMQFrame identity, id, body;
    identity.setAsUtf8String("peer");
    id.setAsUtf8String("1");
    body.setAsUtf8String(text);
    std::unique_ptr<TZMQMsg> reply = worker->HandleRequest(identity, id, body);
    if (reply) Check(reply->size() == 4);
  }

  for (const char* s : kSentinels)
    if (std::string(s) != "outside/keep.bmp") Check(Read(Scratch + "/" + s) == s);
  Check(Read(Scratch + "/outside/keep.bmp") == SmallBmp());
  return 0;
}

}  // namespace fuzz_worker_requests
