// Fuzz target for the IO worker's process-store and file requests on a scratch folder:
// the input is a request payload, served by the IO worker as the host's request would be;
// every "$S" in it stands for the scratch folder, so inputs can name its real paths.
// Before each input the scratch store holds a recipe with a process, results, items
// (one naming a result in a watch folder) and metadata, and files outside the store
// that no request may touch. Every "dest" folder of "saveFiles" is pointed into the
// scratch folder. A crash, a hang, a huge allocation or a sentinel file changed or gone
// is a finding.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/FuzzScratch.h"
#include "json/jsonobject.h"
#include "server/App.Worker.IO.h"
#include "server/zmqobjects.h"
#include "vfs/VFS.Tools.h"

namespace fuzz_store_requests {

namespace fs = std::filesystem;

namespace {

using namespace fuzzscratch;

std::string Scratch;
std::unique_ptr<TWorker> Worker;

const char* const kSentinels[] = {"outside/keep.jpg", "outside/meta.json", "outside/p/a.jpg.pwl", "dn_pwk/other.txt"};

void Setup() {
  Scratch = MakeScratch("/tmp/pwk-fuzz-store-XXXXXX");
  setenv("XDG_RUNTIME_DIR", Scratch.c_str(), 1);
  // The worker writes one console line per request.
  Check(std::freopen("/dev/null", "w", stdout) != nullptr);
  RegisterFileServices();
  Worker.reset(New<TIOWorker>("backend", nullptr));
  for (const char* s : kSentinels) Write(Scratch + "/" + s, s);
}

// The store as each input finds it.
void Seed() {
  std::string p = Scratch + "/dn_pwk/proc/r/p";
  Restore(p + "/a.jpg", "A");
  Restore(p + "/a.jpg.pwl", "{\"target\":\"" + p + "/a.jpg\",\"source\":\"/s/a.jpg\"}");
  Restore(Scratch + "/watch/w.jpg", "W");
  Restore(p + "/w.jpg.pwl", "{\"target\":\"" + Scratch + "/watch/w.jpg\",\"fail\":true}");
  Restore(p + "/meta.json", "{\"expanded\":true}");
  Restore(Scratch + "/dn_pwk/proc/r/empty/meta.json", "{}");
  std::error_code ec;
  if (!fs::is_empty(Scratch + "/out", ec) || ec) {
    fs::remove_all(Scratch + "/out", ec);
    fs::create_directories(Scratch + "/out", ec);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Worker) Setup();
  Seed();
  std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t at = text.find("$S"); at != std::string::npos; at = text.find("$S", at + Scratch.size()))
    text.replace(at, 2, Scratch);
  IPtr<IJsonObject> request = TJsonObject::ParseString(text, false);
  if (IsJsonType(request, stObject) && request->AsObject()->GetO("dest"))
    request->AsObject()->PutS("dest", Scratch + "/out");
  std::string payload = request ? request->AsJSon() : text;

  TZMQFrame identity, id, body;
  identity.setAsUtf8String("peer");
  id.setAsUtf8String("1");
  body.setAsUtf8String(payload);
  std::unique_ptr<TZMQMsg> reply = Worker->HandleRequest(identity, id, body);
  if (reply) Check(reply->size() == 4);

  for (const char* s : kSentinels) Check(Read(Scratch + "/" + s) == s);
  return 0;
}

}  // namespace fuzz_store_requests
