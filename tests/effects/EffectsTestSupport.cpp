/*
 * Supplies the effect tests with nodes of predictable behaviour, builders for bitmaps and stored
 * bytes, and fixtures that install the services the effect code looks up globally. Nodes and
 * callback append to one shared log, from which a test reads the order of calls. The fixture
 * empties that log and installs new factories before it registers anything, because registrations
 * go into the factories current at that moment. Teardown removes the factories again, so nothing
 * registered by one test reaches the next. The byte helpers assemble expected layouts by hand,
 * independently of the stream classes they are compared with.
 */
#include "tests/effects/EffectsTestSupport.h"

#include <filesystem>

#include "effects/BitmapFX.JSONSerializer.Registry.h"
#include "raster/Bitmap32Cache.h"
#include "raster/BitmapTools.h"
#include "vfs/VFS.FileSystemHandler.h"
#include "vfs/VFS.Tools.h"

namespace fxtest {

// The static is built on the first call and lives until the program ends, so entries survive from
// test to test unless SetUp clears them.
std::vector<std::string>& Log() {
  static std::vector<std::string> log;
  return log;
}

bool TTestFXProperty::SaveToStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::SaveToStream(DNF, Header)) return false;
  DNF->BeginSubChunk(1);
  DNF->WriteString(Name);
  // Thrown after the name is written and while the sub-chunk is still open, so the caller has to
  // cope with a half-written node.
  if (FailSave) throw Exception("save failed");
  DNF->WriteSingle(Dx);
  DNF->WriteSingle(Dy);
  DNF->WriteBool(DoFill);
  DNF->WriteCardinal(Fill);
  // The count goes first because the loader has no other sign of where the names end.
  DNF->WriteInteger(int32_t(Files.size()));
  for (const std::string& f : Files) DNF->WriteString(f);
  DNF->EndSubChunk();
  return true;
}

// Reads the fields in exactly the order SaveToStream writes them; a field added to one must be
// added to the other at the same place.
bool TTestFXProperty::LoadFromStream(const IPtr<IDNFStream>& DNF, TPropertyHeader& Header) {
  if (!TBitmapFXProperty::LoadFromStream(DNF, Header)) return false;
  DNF->BeginReadSubChunk();
  Name = DNF->ReadString();
  // At this point Name already holds the stored value while the other fields keep their old ones.
  if (FailLoad) throw Exception("load failed");
  Dx = DNF->ReadSingle();
  Dy = DNF->ReadSingle();
  DoFill = DNF->ReadBool();
  Fill = DNF->ReadCardinal();
  // Loading into a node that already has names replaces them instead of appending.
  Files.clear();
  const int32_t n = DNF->ReadInteger();
  // Takes at most 64 names, so a damaged count cannot keep the loop running; a negative count
  // reads none.
  for (int32_t i = 0; i < n && i < 64; ++i) Files.push_back(DNF->ReadString());
  // Moves past whatever is left, such as names beyond the 64th, so the next reader starts behind
  // this sub-chunk.
  DNF->SkipSubChunk();
  return true;
}

void TTestFX::ApplyEffect(IPtr<IBitmap32>& Bitmap, TFloatMatrix& Matrix, const IPtr<IVFSFileEnvironment>&,
                          const IPtr<IInterface>& Owner) {
  Log().push_back("apply:" + Properties()->Name);
  LastOwner = Owner;
  if (Properties()->DoFill) {
    // The bake comes before the fill, so the colour covers the bitmap as it stands after the
    // pending matrix is applied. It may also replace Bitmap, hence the null test that follows.
    BakeMatrix(Bitmap, Matrix, 0, 0);
    if (Bitmap) Bitmap->Clear(Properties()->Fill);
  }
  // Done after the bake, so this node's own shift stays pending in the matrix for whoever comes
  // next.
  if (Properties()->Dx != 0 || Properties()->Dy != 0) TranslateMatrix(Matrix, Properties()->Dx, Properties()->Dy);
}

// Changes only the first exact match: with the names a, a, renaming a to b leaves b, a. The result
// is false when no name matches.
bool TTestFileFX::ChangeFilename(const std::string& OldFilename, const std::string& NewFilename) {
  for (std::string& f : Files())
    if (f == OldFilename) {
      f = NewFilename;
      return true;
    }
  return false;
}

IPtr<IStringList> TTestFileFX::GetAllRawFilenames() {
  IPtr<IStringList> list(New<TInterfacedStringList>());
  for (const std::string& f : Files()) list->Add(f);
  return list;
}

IPtr<TTestFX> NewFX(const std::string& Name, float Dx, float Dy) {
  IPtr<TTestFX> fx(New<TTestFX>());
  fx->Properties()->Name = Name;
  fx->Properties()->Dx = Dx;
  fx->Properties()->Dy = Dy;
  return fx;
}

// DoFill must be set separately because 0, transparent black, is a valid fill colour and cannot
// mean "no fill".
IPtr<TTestFX> NewFill(const std::string& Name, TColor32 Fill) {
  IPtr<TTestFX> fx = NewFX(Name);
  fx->Properties()->DoFill = true;
  fx->Properties()->Fill = Fill;
  return fx;
}

IPtr<TFXCollage> NewCollage(bool KeepOriginal, TFXBlendOp Op) {
  IPtr<TFXCollage> c(New<TFXCollage>());
  c->Properties()->SetKeepOriginal(KeepOriginal);
  c->Properties()->SetBlendOp(Op);
  return c;
}

IPtr<TFXRandom> NewRandom() { return IPtr<TFXRandom>(New<TFXRandom>()); }

IPtr<TBitmapFXTree> NewTree() { return IPtr<TBitmapFXTree>(New<TBitmapFXTree>()); }

void TTestCb::ApplyingEffect(const IPtr<IBitmapFX>& Effect, TFXApplyEffectData&) {
  Log().push_back("applying:" + GetInterfaceText(IPtr<IInterface>(ToIInterface(Effect.get()))));
}

void TTestCb::AppliedEffect(const IPtr<IBitmapFX>& Effect, TFXApplyEffectData&, bool& Cancel) {
  const std::string text = Effect ? GetInterfaceText(IPtr<IInterface>(ToIInterface(Effect.get()))) : "-";
  Log().push_back("applied:" + text);
  // Cancel is only ever set, never reset, so a request made elsewhere stays in force. An empty
  // CancelAt cancels nothing, even at a node whose text is empty.
  if (!CancelAt.empty() && text == CancelAt) Cancel = true;
}

IPtr<IBitmap32> MakeBitmap(int32_t W, int32_t H, TColor32 Fill) {
  IPtr<IBitmap32> b = NewBitmap32();
  b->SetSize(W, H);
  b->Clear(Fill);
  return b;
}

// Pixel (3, 5) becomes 0xFF030506, since 3 ^ 5 is 6. The coordinates are cut to 8 bits, so the
// pattern repeats after 256 pixels in either direction.
IPtr<IBitmap32> MakePattern(int32_t W, int32_t H) {
  IPtr<IBitmap32> b = MakeBitmap(W, H, 0);
  for (int32_t y = 0; y < H; ++y)
    for (int32_t x = 0; x < W; ++x)
      b->SetPixel(x, y, 0xFF000000u | (uint32_t(x & 0xFF) << 16) | (uint32_t(y & 0xFF) << 8) | uint32_t((x ^ y) & 0xFF));
  return b;
}

// Shifting makes the result independent of the host's byte order: 0x80123456 gives 56 34 12 80.
std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char((v >> (8 * i)) & 0xFF);
  return s;
}

// The size word counts itself and, if present, the version word. The top bit of the size announces
// a version: one payload byte at version 1 gives 09 00 00 80, 01 00 00 00 and the byte. Version 0
// has neither the bit nor the word.
std::string SubChunk(const std::string& payload, int32_t version) {
  if (version == 0) return LE32(uint32_t(4 + payload.size())) + payload;
  return LE32(uint32_t(8 + payload.size()) | 0x80000000u) + LE32(uint32_t(version)) + payload;
}

std::string GuidBytes(const TGUID& g) {
  const auto b = g.ToBytes();
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

std::string Bytes(const IPtr<IMemoryStream>& M) {
  return std::string(static_cast<const char*>(M->Memory()), size_t(M->GetSize()));
}

IPtr<IMemoryStream> MemoryOf(const std::string& Bytes) {
  IPtr<IMemoryStream> m(New<TMemoryStreamImp>());
  if (!Bytes.empty()) m->WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
  // Writing leaves the position at the end, so without this a reader would find nothing.
  m->SetPosition(0);
  return m;
}

IPtr<IDNFStream> SimpleDNF(const IPtr<IMemoryStream>& M) {
  IPtr<IDNFStream> dnf(New<TDNFStreamImp>());
  dnf->SetBaseStream(IPtr<IStream>(M), ssSimpleStream);
  return dnf;
}

// The node gets its own pointer, so replacing the bitmap does not change the caller's. A node that
// draws in place still alters Src's pixels.
TRun Apply(const IPtr<IBitmapFX>& Fx, const IPtr<IBitmap32>& Src, const IPtr<IVFSFileEnvironment>& Env) {
  IPtr<IBitmap32> b = Src;
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  Fx->ApplyEffect(b, m, Env, nullptr);
  return {b, m[2][0], m[2][1]};
}

// Compares whole colours, alpha included. An empty Src matches anywhere.
bool PictureAt(const IPtr<IBitmap32>& B, const IPtr<IBitmap32>& Src, int32_t X, int32_t Y) {
  for (int32_t y = 0; y < Src->GetHeight(); ++y)
    for (int32_t x = 0; x < Src->GetWidth(); ++x)
      if (B->GetPixel(X + x, Y + y) != Src->GetPixel(x, y)) return false;
  return true;
}

void EffectsTest::SetUp() {
  TMainThread::Instance().MarkMainThread();
  Log().clear();
  // Both factories have to be in place before the registrations below, which would otherwise land
  // in the previous ones.
  SetInterfaceFactory(IPtr<IInterfaceFactory>(New<TInterfaceFactory>()));
  SetPluginInterfaceFactory(IPtr<IPluginInterfaceFactory>(New<TPluginInterfaceFactory>()));
  ReleaseGlobalNotificationBroker();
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
  IPtr<IPluginInterfaceFactory> plugins = GetPluginInterfaceFactory();
  // Registers a test class the way a plug-in would: its class GUID paired with a creator, so that
  // stored or GUID-based creation can find it.
  auto kind = [&](const TBitmapFXTableEntry& e) {
    plugins->RegisterSingleton(IInterfaceIdent::IID,
                               IPtr<IInterface>(static_cast<IInterface*>(static_cast<TInterfacedObject*>(
                                   New<TInterfaceIdent>(e.ClassGUID, IPtr<ICreator>(New<TBitmapFXNodeCreator>(e.Create)))))),
                               HInstance);
  };
  kind(BitmapFXEntry<TTestFX>());
  kind(BitmapFXEntry<TTestGroup>());
  kind(BitmapFXEntry<TTestFileFX>());
}

void EffectsTest::TearDown() {
  ReleaseGlobalNotificationBroker();
  SetInterfaceFactory(nullptr);
  SetPluginInterfaceFactory(nullptr);
}

// The base runs first because it installs the factories that the file services are registered in.
void FileEffectsTest::SetUp() {
  EffectsTest::SetUp();
  RegisterSingletonByTypeInfo<IVirtualFileSystem>(IPtr<IInterface>(static_cast<IInterface*>(New<TVirtualFileSystem>())),
                                                  HInstance);
  GetPluginInterfaceFactory()->RegisterOnDemand(
      IVFSProtocolHandler::IID, IPtr<ICreator>(New<TCreator<TVFSPlainFileSystemProtocolHandler>>()), HInstance, nullptr);
  // This registry is static and outlives the factories, so it has to be emptied by hand before the
  // serializers are registered again.
  TBitmapFXJSONSerializerRegistry::ClearForTesting();
  RegisterBitmapFXJSONSerializers();
}

void FileEffectsTest::TearDown() {
  TBitmapFXJSONSerializerRegistry::ClearForTesting();
  EffectsTest::TearDown();
}

void FileEffectsTest::UseBitmapCache(int64_t Bytes) {
  RegisterSingletonByTypeInfo<IBitmap32Cache>(
      IPtr<IInterface>(static_cast<IInterface*>(static_cast<IBitmap32Cache2*>(New<TBitmap32Cache>(Bytes, false)))),
      HInstance);
}

// Call it from a test body, since the directory manager comes from the factory that SetUp
// installs. With Sub "Masks" the folder app/Masks exists, while APP_BITMAPFX points to app itself.
void FileEffectsTest::UseAppFolder(const std::string& Sub, NativeUInt Handle) {
  std::filesystem::create_directories(Dir.Path() / "app" / Sub);
  IPtr<IDirManager> dirs;
  GetInterfaceFactory()->CreateInterface(dirs, HInstance);
  dirs->SetDir("APP_BITMAPFX", Dir.File("app"), Handle);
}

}  // namespace fxtest
