// fxapply: stored effect trees on BMP files, and the effect engine's pieces on the command
// line (the effect oracle tests and the engine benchmark use them).
//
//   fxapply TREE.BitmapFX IN.bmp OUT.bmp [--seed N]
//       loads the tree, walks it over IN (baking the pending matrix at the end) and writes
//       OUT; prints "WIDTH HEIGHT X Y" (X, Y: where the result's corner lies)
//   fxapply --resave IN.BitmapFX OUT.BitmapFX
//       loads a tree and saves it again
//   fxapply --random SEED COUNT
//       COUNT lines of a generator seeded with SEED (0: the default seed), each
//       "CreateSeed RandomF-bits Random(3) Random(-5) RandomB(2)" from generators in step
//   fxapply --bake IN.bmp OUT.bmp [--rotate DEG] [--shift DX DY]
//       bakes a pending rotation (about the origin) and shift into IN; prints "WIDTH HEIGHT X Y"
//   fxapply --compose OP BOTTOM.bmp TOP.bmp DX DY OUT.bmp
//       a collage of two layers: BOTTOM, then TOP shifted by DX, DY and combined by OP
//       (0..6: opaque, merge, blend, add, subtract, minimum, maximum); prints "W H X Y"
//   fxapply --blend OP FG.bmp BG.bmp MASTER OUT.bmp
//       the pixel function of OP (3..6) on every pixel pair, master alpha MASTER
//
// Exit code 0 on success, 1 on a failure (the message goes to stderr), 2 on wrong usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "effects/BitmapFX.Engine.h"
#include "effects/BitmapFX.Table.h"
#include "effects/BitmapFX.Tree.Imp.h"
#include "effects/RandomGenerator.h"
#include "framework/ChangeNotifierImp.h"
#include "framework/DNFStreamImp.h"
#include "framework/DirManager.h"
#include "framework/ErrorCounterImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "framework/NotificationBrokerImp.h"
#include "framework/StreamImp.h"
#include "platform/MainThread.h"
#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"
#include "vfs/FileAccessTools.h"
#include "vfs/VFS.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: fxapply TREE.BitmapFX IN.bmp OUT.bmp [--seed N] [--preview]\n"
               "       fxapply --resave IN.BitmapFX OUT.BitmapFX\n"
               "       fxapply --random SEED COUNT\n"
               "       fxapply --bake IN.bmp OUT.bmp [--rotate DEG] [--shift DX DY]\n"
               "       fxapply --compose OP BOTTOM.bmp TOP.bmp DX DY OUT.bmp\n"
               "       fxapply --blend OP FG.bmp BG.bmp MASTER OUT.bmp\n");
  return 2;
}

void RegisterServices() {
  // Tree notifications are delivered on the main thread; this is it.
  TMainThread::Instance().MarkMainThread();
  InitializeInterfaceFactories();
  // Bitmaps load from files through the file-access service and the image loaders.
  RegisterFileAccessService();
  RegisterOnDemandByTypeInfo<IChangeNotifier>(IPtr<ICreator>(New<TIChangeNotifierCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IMemoryStream>(IPtr<ICreator>(New<TIMemoryStreamCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IDNFStream>(IPtr<ICreator>(New<TIDNFStreamCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IGUIDList>(IPtr<ICreator>(New<TIGUIDListCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IErrorCounter>(IPtr<ICreator>(New<TIErrorCounterCreator>()), HInstance);
  RegisterOnDemandByTypeInfo<IVFSFileEnvironment>(IPtr<ICreator>(New<TCreator<TFileEnvironment>>()), HInstance);
  RegisterSingletonByTypeInfo<IDirManager>(IPtr<IInterface>(static_cast<IInterface*>(New<TDirManager>())), HInstance);
  RegisterSingletonByTypeInfo<INotificationBroker>(
      IPtr<IInterface>(static_cast<IInterface*>(New<TNotificationBroker>())), HInstance);
  RegisterBitmap32Classes();
  RegisterBitmapFXServices();
}

IPtr<IBitmap32> LoadBmp(const std::string& Name) {
  IPtr<IBitmap32> b = NewBitmap32();
  GetBitmap32Object(b)->LoadFromFile(Name);
  return b;
}

void PrintPlacement(const IPtr<IBitmap32>& B, const TFloatMatrix& M) {
  std::printf("%d %d %g %g\n", B ? B->GetWidth() : 0, B ? B->GetHeight() : 0, double(M[2][0]), double(M[2][1]));
}

void Save(const IPtr<IBitmap32>& B, const std::string& Name) {
  if (!B) throw Exception("no picture to save");
  B->SaveToFile(Name);
}

int ApplyTree(int argc, char** argv) {
  // A trailing --preview renders in preview quality.
  const bool preview = argc > 4 && std::strcmp(argv[argc - 1], "--preview") == 0;
  if (preview) --argc;
  if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--seed") == 0)) return Usage();
  IPtr<TBitmapFXTree> tree(New<TBitmapFXTree>());
  IPtr<IErrorCounter> errors;
  GetInterfaceFactory()->CreateInterface(errors, HInstance);
  if (!tree->LoadFromFile(argv[1], errors)) {
    std::string message;
    int32_t code = 0;
    TObject* detail = nullptr;
    errors->GetError(0, etCriticalError, message, code, detail);
    throw Exception("cannot load the tree " + std::string(argv[1]) + (message.empty() ? "" : ": " + message));
  }
  if (argc == 6) tree->SetSeed(std::strtoll(argv[5], nullptr, 10));
  TFXApplyEffectData data;
  InitApplyEffectData(data);
  data.Bitmap = LoadBmp(argv[2]);
  TFXApplyEffectRuntimeData run;
  InitApplyEffectRuntimeData(IPtr<IInterface>(ToIInterface(tree.get())), run);
  run.Flags = FXFlag(afApplyTransformation);
  if (preview) run.Quality = fxqPreview;
  ApplyBitmapFXTree(IPtr<IInterface>(ToIInterface(tree.get())), data, run);
  Save(data.Bitmap, argv[3]);
  PrintPlacement(data.Bitmap, data.Matrix);
  return 0;
}

int Resave(int argc, char** argv) {
  if (argc != 4) return Usage();
  IPtr<TBitmapFXTree> tree(New<TBitmapFXTree>());
  if (!tree->LoadFromFile(argv[2], nullptr)) throw Exception("cannot load the tree");
  if (!tree->SaveToFile(argv[3], nullptr)) throw Exception("cannot save the tree");
  return 0;
}

int Random(int argc, char** argv) {
  if (argc != 4) return Usage();
  const uint64_t seed = std::strtoull(argv[2], nullptr, 0);
  const int count = std::atoi(argv[3]);
  TRandom a = seed ? TRandom(seed) : TRandom(), b = a, c = a, d = a, e = a;
  for (int i = 0; i < count; ++i) {
    const float f = b.RandomF();
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    std::printf("%llu %u %d %d %d\n", static_cast<unsigned long long>(a.CreateSeed()), bits, c.Random(3),
                d.Random(-5), int(e.RandomB(2)));
  }
  return 0;
}

int Bake(int argc, char** argv) {
  if (argc < 4) return Usage();
  IPtr<IBitmap32> b = LoadBmp(argv[2]);
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  for (int i = 4; i < argc; ++i) {
    if (std::strcmp(argv[i], "--rotate") == 0 && i + 1 < argc) {
      RotateMatrix(m, 0, 0, std::strtof(argv[++i], nullptr));
    } else if (std::strcmp(argv[i], "--shift") == 0 && i + 2 < argc) {
      const float dx = std::strtof(argv[i + 1], nullptr), dy = std::strtof(argv[i + 2], nullptr);
      TranslateMatrix(m, dx, dy);
      i += 2;
    } else {
      return Usage();
    }
  }
  BakeMatrix(b, m, 0, 0);
  Save(b, argv[3]);
  PrintPlacement(b, m);
  return 0;
}

int Compose(int argc, char** argv) {
  if (argc != 8) return Usage();
  const int op = std::atoi(argv[2]);
  if (op < 0 || op >= FXBlendOpCount) return Usage();
  std::vector<std::unique_ptr<TBitmapItem>> items;
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  items.push_back(std::make_unique<TBitmapItem>(LoadBmp(argv[3]), m, TFXBlendOp(op)));
  TranslateMatrix(m, std::strtof(argv[5], nullptr), std::strtof(argv[6], nullptr));
  items.push_back(std::make_unique<TBitmapItem>(LoadBmp(argv[4]), m, TFXBlendOp(op)));
  TFXApplyEffectData data;
  InitApplyEffectData(data);
  data.Bitmap = NewBitmap32();
  ComposeBitmapItems(items, data);
  Save(data.Bitmap, argv[7]);
  PrintPlacement(data.Bitmap, data.Matrix);
  return 0;
}

int Blend(int argc, char** argv) {
  if (argc != 7) return Usage();
  const TPixelCombineEvent f = GetBlendOpPixelCombine(TFXBlendOp(std::atoi(argv[2])));
  if (!f) return Usage();
  IPtr<IBitmap32> fg = LoadBmp(argv[3]), bg = LoadBmp(argv[4]);
  const TColor32 master = TColor32(std::atoi(argv[5]));
  if (fg->GetWidth() != bg->GetWidth() || fg->GetHeight() != bg->GetHeight()) throw Exception("sizes differ");
  for (int32_t y = 0; y < bg->GetHeight(); ++y)
    for (int32_t x = 0; x < bg->GetWidth(); ++x) {
      TColor32 b = bg->GetPixel(x, y);
      f(fg->GetPixel(x, y), b, master);
      bg->SetPixel(x, y, b);
    }
  Save(bg, argv[6]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  try {
    RegisterServices();
    if (mode == "--resave") return Resave(argc, argv);
    if (mode == "--random") return Random(argc, argv);
    if (mode == "--bake") return Bake(argc, argv);
    if (mode == "--compose") return Compose(argc, argv);
    if (mode == "--blend") return Blend(argc, argv);
    if (mode.rfind("--", 0) == 0) return Usage();
    return ApplyTree(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "fxapply: %s\n", e.what());
    return 1;
  }
}
