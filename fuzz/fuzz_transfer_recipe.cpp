// Fuzz target for the recipe export: the input is the recipe file, exported into a
// scratch target folder (the first byte chooses copying and the data folder). Beside the
// recipe lie a photo, a pipe, a dangling link, a link to a file outside and a file of the
// same name as one already in the target. A crash, a hang, a huge allocation, a file
// outside the target changed or created, or anything in the target that is not a
// regular file or folder is a finding.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "effects/BitmapFX.Table.h"
#include "framework/ChangeNotifierImp.h"
#include "fuzz/FuzzScratch.h"
#include "tasks/Task.ExportRecipe.h"

namespace fuzz_transfer_recipe {

namespace fs = std::filesystem;

namespace {

using namespace fuzzscratch;

std::string Scratch;

const char* const kSentinels[] = {"outside/keep.jpg", "src/photo.jpg", "src/sub/photo.jpg"};

// The scratch folder lives in memory where the machine has a memory file system: every
// input creates and removes a handful of files, which a disk's journal would make the
// slowest part of the run.
std::string ScratchBase() {
  struct stat st;
  if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return "/tmp";
}

void Setup() {
  Scratch = MakeScratch(ScratchBase() + "/pwk-fuzz-export-XXXXXX");
  RegisterFileServices();
  // The items are found by the recipe JSON readers, which build effects.
  RegisterOnDemandByTypeInfo<IChangeNotifier>(IPtr<ICreator>(New<TIChangeNotifierCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IVFSFileEnvironment>(IPtr<ICreator>(New<TCreator<TFileEnvironment>>()), HInstance);
  RegisterBitmapFXServices();
  RegisterBitmapFXJSONSerializers();
  for (const char* s : kSentinels) Write(Scratch + "/" + s, s);
  Check(::mkfifo((Scratch + "/src/pipe.jpg").c_str(), 0600) == 0);
  Check(::symlink((Scratch + "/src/nowhere.jpg").c_str(), (Scratch + "/src/gone.jpg").c_str()) == 0);
  Check(::symlink((Scratch + "/outside/keep.jpg").c_str(), (Scratch + "/src/linked.jpg").c_str()) == 0);
}

}  // namespace

// Each input reaches a large part of the effect library (every node the recipe readers
// know is built as an effect), so the entropic schedule's per-feature bookkeeping would
// cost more than the export itself; the plain schedule is used unless the command line
// chooses one.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<char*> args;
  bool chosen = false;
  for (int i = 0; i < *argc; ++i) {
    args.push_back((*argv)[i]);
    chosen = chosen || std::strncmp((*argv)[i], "-entropic=", 10) == 0;
  }
  static char plain[] = "-entropic=0";
  if (!chosen) args.push_back(plain);
  args.push_back(nullptr);
  *argc = int(args.size()) - 1;
  *argv = args.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  if (Scratch.empty()) Setup();
  if (Size == 0) return 0;
  const std::string out = Scratch + "/out";
  std::error_code ec;
  // The target folder holds a different file where the photo would go and a link pointing
  // outside; it is built afresh only after an export left something else in it.
  static bool fresh = false;
  if (!fresh) {
    fs::remove_all(out, ec);
    Write(out + "/photo.jpg", "taken");
    Check(::symlink((Scratch + "/outside/new.jpg").c_str(), (out + "/sub").c_str()) == 0);
    fresh = true;
  }
  const std::string recipe = Scratch + "/src/recipe.json";
  Write(recipe, std::string(reinterpret_cast<const char*>(Data) + 1, Size - 1));
  static const char* const kDataDests[] = {"data", "", "Data", "..", "a/b", "sub"};
  IPtr<IExportWizardTask> task;
  IPtr<IRecipeExportWizardData> data;
  TransferRecipe(recipe, out, kDataDests[(Data[0] >> 1) % 6], task, data, (Data[0] & 1) != 0);
  if (task) task->WaitFor();

  for (const char* s : kSentinels) Check(Read(Scratch + "/" + s) == s);
  Check(!fs::exists(fs::symlink_status(Scratch + "/outside/new.jpg")));
  Check(Read(out + "/photo.jpg") == "taken");
  for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    fs::file_status st = it->symlink_status();
    if (it->path() == out + "/sub") continue;
    Check(fs::is_regular_file(st) || fs::is_directory(st));
    Check(it->path().filename().string().rfind(".pwk-", 0) != 0);
    if (it->path() != out + "/photo.jpg") fresh = false;
  }
  Check(!ec);
  Check(fs::is_symlink(fs::symlink_status(out + "/sub")));
  return 0;
}

}  // namespace fuzz_transfer_recipe
