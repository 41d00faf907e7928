// Fuzz target for frame descriptions: the input is written as a frame's "*.ini" file in a
// scratch folder that also holds a few tiny piece pictures (and one that is no picture);
// the frame then lists its files (GetAllRawFilenames, in some runs GetAllFilenames) and is applied to a
// small bitmap, with distance, scaling, resolution and background settings taken from the
// input's hash. Only the frame's own refusal (EBitmapFXError) may leave ApplyEffect; a
// crash, a huge allocation or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.Frame.Imp.h"
#include "effects/BitmapFX.Table.h"
#include "framework/ChangeNotifierImp.h"
#include "framework/DNFStreamImp.h"
#include "framework/DirManager.h"
#include "framework/ErrorCounterImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "framework/NotificationBrokerImp.h"
#include "framework/StreamImp.h"
#include "platform/MainThread.h"
#include "raster/Bitmap32Cache.h"
#include "raster/Bitmap32Imp.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.h"

namespace fuzz_frame_ini {

namespace {

// Set once at start-up, without a trailing slash, and read by each run and by the exit handler. It
// is a global because that handler is a plain function pointer and can capture nothing.
std::string g_dir;

// Mode "wb" empties an existing file, so a short input leaves no tail of a longer one before it,
// and keeps the bytes unconverted.
void WriteBytes(const std::string& Name, const std::string& Bytes) {
  if (FILE* f = std::fopen(Name.c_str(), "wb")) {
    std::fwrite(Bytes.data(), 1, Bytes.size(), f);
    std::fclose(f);
  }
}

// Takes a name relative to g_dir, unlike WriteBytes, which takes a full path. It can be called
// only once g_dir is set and the bitmap classes are registered.
void SavePiece(const std::string& Name, int32_t W, int32_t H, TColor32 C) {
  IPtr<IBitmap32> b = NewBitmap32();
  b->SetSize(W, H);
  b->Clear(C);
  b->SaveToFile(g_dir + "/" + Name);
}

}  // namespace

// Runs once, before the first input. The order matters: the factories are set up before anything
// registers with them, and the services are registered before SavePiece creates and saves the
// first bitmap.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  TMainThread::Instance().MarkMainThread();
  InitializeInterfaceFactories();
  RegisterOnDemandByTypeInfo<IChangeNotifier>(IPtr<ICreator>(New<TIChangeNotifierCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IDNFStream>(IPtr<ICreator>(New<TIDNFStreamCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IGUIDList>(IPtr<ICreator>(New<TIGUIDListCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IErrorCounter>(IPtr<ICreator>(New<TIErrorCounterCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IMemoryStream>(IPtr<ICreator>(New<TIMemoryStreamCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IVFSFileEnvironment>(IPtr<ICreator>(New<TCreator<TFileEnvironment>>()), HInstance);
  RegisterSingletonByTypeInfo<IDirManager>(IPtr<IInterface>(static_cast<IInterface*>(New<TDirManager>())), HInstance);
  RegisterSingletonByTypeInfo<INotificationBroker>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TNotificationBroker>())), HInstance);
  RegisterSingletonByTypeInfo<IVirtualFileSystem>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TVirtualFileSystem>())), HInstance);
  GetPluginInterfaceFactory()->RegisterOnDemand(
      IVFSProtocolHandler::IID, IPtr<ICreator>(New<TCreator<TVFSPlainFileSystemProtocolHandler>>()), HInstance,
      nullptr);
  RegisterBitmap32Classes();
  RegisterSingletonByTypeInfo<IBitmap32Cache>(
      IPtr<IInterface>(static_cast<IInterface*>(static_cast<IBitmap32Cache2*>(New<TBitmap32Cache>(1 << 24, false)))),
      HInstance);
  RegisterBitmapFXServices();

  std::error_code ec;
  // mkdtemp replaces the six X's in place, so it needs a writable string. The unique name keeps
  // fuzzing processes that run side by side from overwriting each other's frame.ini.
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "fuzz_frame_ini.XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  g_dir = pattern;
  std::filesystem::create_directories(g_dir + "/sub", ec);
  // Registered after g_dir was constructed, so it runs before g_dir is destroyed and can still
  // read the path.
  std::atexit([] {
    std::error_code e;
    std::filesystem::remove_all(g_dir, e);
  });
  SavePiece("a.bmp", 3, 2, 0xFF336699u);
  SavePiece("b.bmp", 1, 4, 0x80FF0000u);
  SavePiece("sub/c.bmp", 5, 5, 0xFF00FF00u);
  // Begins with the two signature bytes of a BMP file, so a test of those alone takes it for a
  // picture and only reading further shows otherwise.
  WriteBytes(g_dir + "/bad.bmp", "BM this is no picture");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string ini = g_dir + "/frame.ini";
  WriteBytes(ini, std::string(reinterpret_cast<const char*>(data), size));
  // A 32-bit FNV-1a hash; the unsigned product wraps by design. Taking settings from it leaves the
  // whole input as ini text and makes a run repeatable. Empty input gives 0x811C9DC5: DPI NaN,
  // scaling 100, distance -2, offset 1, background fill on, the next two switches off, and the
  // redirection added.
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;

  IPtr<TFXFrame> fx(New<TFXFrame>());
  TFXFrameProperty* p = fx->Properties();
  p->SetFileName(ini);
  // Each table has exactly eight entries because three hash bits index it; a change in length
  // needs the mask changed too. Zero, negative, huge and NaN values sit among ordinary ones.
  static const float kDPI[] = {96, 192, 0, -72, 1e9f, std::numeric_limits<float>::quiet_NaN(), 300, 72};
  static const float kPct[] = {100, 0, 50, -20, 1e9f, std::numeric_limits<float>::quiet_NaN(), 250, 12.5f};
  static const float kLen[] = {0, 3, -100, 1e9f, std::numeric_limits<float>::quiet_NaN(), -1e9f, 1, -2};
  fx->SetDPI(kDPI[h & 7]);
  p->SetScaling(TUnitValue::Create(TFXFrameProperty::PercentUnitSystem(), kPct[(h >> 3) & 7], utPercent, 0));
  p->SetDistance(TUnitValue::Create(TFXFrameProperty::LengthUnitSystem(), kLen[(h >> 6) & 7], utPixel, 96));
  p->SetBackgroundOffset(TUnitValue::Create(TFXFrameProperty::LengthUnitSystem(), kLen[(h >> 9) & 7], utPixel, 96));
  p->SetFillBackground(h & (1u << 12));
  p->SetUseBackgroundImage(h & (1u << 13));
  p->SetPaintCompletePieces(h & (1u << 14));
  if (h & (1u << 15)) p->AddRedirection("a.bmp", "sub/c.bmp");

  // The listings resolve every piece again; a quarter of the runs is enough for them.
  IPtr<IStringList> raw = fx->GetAllRawFilenames();
  // The raw list may have only these two lengths, whatever the ini says.
  if (raw->GetCount() != 1 && raw->GetCount() != 17) __builtin_trap();
  // Bits 16 and 17 choose the runs. Resolving names may change entries but must not add or drop
  // any.
  if ((h >> 16) % 4 == 0 && fx->GetAllFilenames()->GetCount() != raw->GetCount()) __builtin_trap();

  IPtr<IBitmap32> bitmap = NewBitmap32();
  // Barely larger than the pieces: sub/c.bmp alone fills the full height of 5, and two of them do
  // not fit side by side in 7.
  bitmap->SetSize(7, 5);
  bitmap->Clear(0xC0336699u);
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  // Any other exception type passes through and ends the process, which the fuzzer reports. The
  // painted pixels are not compared with anything.
  try {
    fx->ApplyEffect(bitmap, m, nullptr, nullptr);
  } catch (const EBitmapFXError&) {
  }
  // Uses bits 18 to 20, apart from those of the listing test, so the two choices vary separately.
  // It comes last, so the renaming cannot affect this run's listing or painting.
  if ((h >> 18) % 8 == 0) fx->ChangeFilename("b.bmp", "sub/c.bmp");
  return 0;
}

}  // namespace fuzz_frame_ini
