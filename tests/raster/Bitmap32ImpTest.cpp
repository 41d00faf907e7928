/*
 * Checks the reference-counted bitmap and its transformer from outside, by reading back pixels,
 * sizes and backend classes. The options pick the backend that holds the pixels, and the backend
 * decides whether the bitmap can go dormant and whether it has a section handle.
 * TBitmap32Imp::ObjectOf leads from the interface to the implementing object where a test needs
 * its backend or resampler. The last transformer test swaps the creator in the shared interface
 * factory, so it has to restore the registration before it ends.
 */
#include "raster/Bitmap32Imp.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <typeinfo>

#include "raster/BitmapTools.h"
#include "raster/Raster32.Resamplers.h"

namespace bitmap32_imp_test {

namespace {

// The class of the bitmap's current backend.
const std::type_info& BackendClass(TBitmap32Imp* B) {
  // typeid gives the dynamic class only for a reference to a polymorphic object; applied to the
  // pointer it would name the pointer type, the same for every backend.
  const TCustomBackend& be = *B->Backend();
  return typeid(be);
}

// The options go in before the size, so the pixels are allocated in the wanted backend at once
// instead of being moved there. The pixels are not filled here.
IPtr<IBitmap32> Make(int32_t W, int32_t H, TBitmap32Options Options = 0) {
  IPtr<IBitmap32> b(static_cast<IBitmap32*>(New<TBitmap32Imp>(true)));
  b->SetOptions(Options);
  b->SetSize(W, H);
  return b;
}

// Every pixel a different value.
void Pattern(const IPtr<IBitmap32>& B) {
  // The steps 977 and 131 share no factor, so two pixels can only collide when they are 131
  // columns apart, more than the bitmaps here have. Pixel (2, 1) gets 1954 + 131 = 2085, stored as
  // 0xFF000825.
  for (int32_t y = 0; y < B->GetHeight(); ++y)
    for (int32_t x = 0; x < B->GetWidth(); ++x) B->SetPixel(x, y, 0xFF000000u | TColor32(x * 977 + y * 131));
}

TEST(Bitmap32Imp, AssignTakesTheSourcesBackendFirst) {
  IPtr<IBitmap32> src = Make(3, 2, boSetMemoryBackend);
  Pattern(src);
  IPtr<IBitmap32> dst = Make(0, 0);
  TBitmap32Imp* d = TBitmap32Imp::ObjectOf(dst);
  EXPECT_EQ(BackendClass(d), typeid(TGDIBackend)) << "the platform backend is the section";
  dst->Assign(src);
  EXPECT_EQ(BackendClass(d), typeid(TMemoryBackend));
  EXPECT_EQ(dst->GetOptions(), boSetMemoryBackend);
  EXPECT_EQ(dst->GetPixel(2, 1), src->GetPixel(2, 1));
  // The same value again: no new backend, the value still stored.
  TCustomBackend* before = d->Backend();
  dst->SetOptions(boSetMemoryBackend);
  // The address is compared because a freshly made second TMemoryBackend would pass a check of the
  // class alone.
  EXPECT_EQ(d->Backend(), before);
}

TEST(Bitmap32Imp, OptionsChooseTheBackendClass) {
  struct Case {
    TBitmap32Options Options;
    const std::type_info& Backend;
  } cases[] = {{0, typeid(TGDIBackend)},
               {boSetMemoryBackend, typeid(TMemoryBackend)},
               {boSetMemoryBackend | boSetUseFileMapping, typeid(TBitmap32ImpMMFBackEnd)},
               {boSetUseFileMapping, typeid(TBitmap32ImpGDIMMFBackEnd)}};
  // One bitmap goes through the cases in turn, so from the second case on each step is a real
  // change of backend. The watched pixel (4, 3) is 3908 + 393 = 4301, or 0xFF0010CD, and has to
  // survive every move.
  IPtr<IBitmap32> b = Make(5, 4);
  Pattern(b);
  const TColor32 p = b->GetPixel(4, 3);
  for (const Case& c : cases) {
    b->SetOptions(c.Options);
    EXPECT_EQ(BackendClass(TBitmap32Imp::ObjectOf(b)), c.Backend) << int(c.Options);
    EXPECT_EQ(b->GetPixel(4, 3), p) << "pixels move with the backend";
  }
}

TEST(Bitmap32Imp, DormantFileMappedBitmapsKeepSizeAndPixels) {
  for (TBitmap32Options o : {TBitmap32Options(boSetUseFileMapping), TBitmap32Options(boSetUseFileMapping | boSetMemoryBackend)}) {
    IPtr<IBitmap32> b = Make(640, 480, o);
    // The last pixel, index 307199, is used so that a mapping restored too short would show.
    b->SetPixel(639, 479, 0x12345678u);
    b->Dormant();
    ASSERT_TRUE(b->IsDormant()) << int(o);
    EXPECT_FALSE(b->Empty());
    EXPECT_EQ(b->GetWidth(), 640);
    EXPECT_GE(b->GetSectionHandle(), 0);
    // A pixel read wakes the bitmap instead of reading a released view.
    EXPECT_EQ(b->GetPixel(639, 479), 0x12345678u);
    EXPECT_FALSE(b->IsDormant());
    EXPECT_FALSE(b->Empty());
    b->Dormant();
    // GetBits hands out a raw pointer, so the view is taken back explicitly before the pointer is
    // asked for.
    b->Active();
    EXPECT_EQ(b->GetBits()[640 * 480 - 1], 0x12345678u);
  }
}

TEST(Bitmap32Imp, EveryPixelOperationWakesADormantBitmap) {
  IPtr<IBitmap32> src = Make(4, 4, boSetMemoryBackend);
  src->Clear(0xFF00FF00u);
  auto fresh = [] {
    // Each operation gets its own dormant bitmap, because the operation before it and the pixel
    // read that checks it have already woken theirs.
    IPtr<IBitmap32> b = Make(4, 4, boSetUseFileMapping);
    b->Clear(0xFF0000FFu);
    b->Dormant();
    return b;
  };
  IPtr<IBitmap32> b = fresh();
  b->Draw(0, 0, src);
  EXPECT_EQ(b->GetPixel(3, 3), 0xFF00FF00u);
  b = fresh();
  b->FillRect(0, 0, 1, 1, 0xFF111111u);
  EXPECT_EQ(b->GetPixel(0, 0), 0xFF111111u);
  b = fresh();
  b->SetPixelS(1, 1, 0xFF222222u);
  EXPECT_EQ(b->GetPixelS(1, 1), 0xFF222222u);
  b = fresh();
  b->ResetAlpha(7);
  // Only the alpha byte changes: 0xFF0000FF becomes 0x070000FF.
  EXPECT_EQ(b->GetPixel(2, 2), 0x070000FFu);
  b = fresh();
  // Here the dormant bitmap is the source. src is still green from its Clear, so blue in it can
  // only come from this draw.
  b->DrawTo(src);
  EXPECT_EQ(src->GetPixel(0, 0), 0xFF0000FFu);
  b = fresh();
  EXPECT_EQ(b->Clone()->GetPixel(1, 2), 0xFF0000FFu);
}

TEST(Bitmap32Imp, DormantNeedsTheFileMappingOptionAndAMapping) {
  IPtr<IBitmap32> plain = Make(8, 8, boSetMemoryBackend);
  plain->Dormant();
  EXPECT_FALSE(plain->IsDormant());
  // With size 0 no mapping was ever created, so there is nothing to release although the option is
  // set; Dormant and Active must both pass over it quietly.
  IPtr<IBitmap32> never = Make(0, 0, boSetUseFileMapping);
  never->Dormant();
  EXPECT_FALSE(never->IsDormant());
  never->Active();
  EXPECT_TRUE(never->Empty());
}

TEST(Bitmap32Imp, OnlyAFileMappingHasASectionHandle) {
  struct Case {
    const char* What;
    TBitmap32Options Options;
    int32_t Size;
    bool Mapped;
  } cases[] = {{"platform section", 0, 8, false},
               {"plain memory", boSetMemoryBackend, 8, false},
               {"file mapping", boSetMemoryBackend | boSetUseFileMapping, 8, true},
               {"section in a file mapping", boSetUseFileMapping, 8, true},
               {"file mapping that never had a size", boSetMemoryBackend | boSetUseFileMapping, 0, false},
               {"section mapping that never had a size", boSetUseFileMapping, 0, false}};
  for (const Case& c : cases) {
    IPtr<IBitmap32> b = Make(c.Size, c.Size, c.Options);
    const intptr_t h = b->GetSectionHandle();
    if (!c.Mapped) {
      EXPECT_EQ(h, 0) << c.What;
      continue;
    }
    // The handle is the open mapping itself, the same while dormant.
    EXPECT_GT(h, 0) << c.What;
    // F_GETFD answers -1 for a descriptor that is not open, so this tells a live handle from a
    // stale number.
    EXPECT_NE(::fcntl(int(h), F_GETFD), -1) << c.What;
    b->Dormant();
    EXPECT_EQ(b->GetSectionHandle(), h) << c.What;
    b->Active();
    // Moving to a backend without a mapping leaves no handle behind.
    b->SetOptions(boSetMemoryBackend);
    EXPECT_EQ(b->GetSectionHandle(), 0) << c.What;
  }
}

TEST(Bitmap32Imp, CloneOfAnObjectBitmapIsCounted) {
  TBitmap32Imp* obj = New<TBitmap32Imp>(false);
  // In object mode the interface references do not own the object, so the unique_ptr has to free
  // it.
  std::unique_ptr<TBitmap32Imp> owner(obj);
  EXPECT_FALSE(obj->InterfaceMode());
  obj->SetOptions(boSetMemoryBackend);
  obj->SetSize(6, 3);
  IPtr<IBitmap32> self(static_cast<IBitmap32*>(obj));
  Pattern(self);
  obj->SetDrawMode(dmBlend);
  obj->SetCombineMode(cmMerge);
  obj->SetStretchFilter(sfLanczos);
  IPtr<IBitmap32> c = obj->Clone();
  // Dropping the last interface reference must not free the object: obj is still read below to
  // compare it with the clone.
  self = nullptr;
  TBitmap32Imp* co = TBitmap32Imp::ObjectOf(c);
  EXPECT_TRUE(co->InterfaceMode());
  EXPECT_EQ(c->GetOptions(), boSetMemoryBackend);
  EXPECT_EQ(c->GetWidth(), 6);
  EXPECT_EQ(c->GetHeight(), 3);
  EXPECT_EQ(c->GetPixel(5, 2), obj->GetPixel(5, 2));
  EXPECT_EQ(c->GetDrawMode(), dmBlend);
  EXPECT_EQ(c->GetCombineMode(), cmMerge);
  EXPECT_EQ(c->GetStretchFilter(), sfLanczos);
}

TEST(Bitmap32Imp, StretchFilterMapsToResamplers) {
  IPtr<IBitmap32> b = Make(2, 2);
  for (TStretchFilter f : {sfNearest, sfDraft, sfLinear, sfCosine, sfSpline, sfLanczos, sfMitchell}) {
    b->SetStretchFilter(f);
    EXPECT_EQ(b->GetStretchFilter(), f) << int(f);
  }
  // The loop above ends on sfMitchell, so the resampler is a kernel one here and the checks that
  // follow start from that filter.
  auto* k = dynamic_cast<TKernelResampler*>(TBitmap32Imp::ObjectOf(b)->Resampler());
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->KernelMode(), kmTableNearest);
  // k is used again after this call, so a rejected value must leave the resampler object itself in
  // place, not just the reported filter.
  b->SetStretchFilter(TStretchFilter(7));
  EXPECT_EQ(b->GetStretchFilter(), sfMitchell) << "out of range changes nothing";
  // A kernel the mapping does not list answers nearest.
  k->SetKernel(New<TBoxKernel>());
  EXPECT_EQ(b->GetStretchFilter(), sfNearest);
}

// A bitmap of another implementation: it does not hand out its raster object.
class TForeignBitmap : public TBitmap32Imp {
 public:
  using TBitmap32Imp::TBitmap32Imp;
  // ObjectOf depends on this interface, so refusing it makes ObjectOf return nil for a bitmap that
  // otherwise works fully. Other requests still go to the base class.
  HRESULT QueryInterface(const TGUID& IID, IInterface** Obj) override {
    if (IID == IGetTBitmap32::IID) {
      *Obj = nullptr;
      return E_NOINTERFACE;
    }
    return TBitmap32Imp::QueryInterface(IID, Obj);
  }
};

// Nil and bitmaps of another implementation reach no raster object: every draw, transform
// and copy with one leaves both sides' pixels as they were; assigning one empties.
TEST(Bitmap32Imp, NilAndForeignArgumentsDrawNothing) {
  IPtr<IBitmap32> foreign(static_cast<IBitmap32*>(New<TForeignBitmap>(true)));
  foreign->SetSize(2, 2);
  foreign->Clear(0xFFFF0000u);
  ASSERT_EQ(TBitmap32Imp::ObjectOf(foreign), nullptr);
  IPtr<IBitmap32Transformer> transformer(static_cast<IBitmap32Transformer*>(New<TBitmap32Transformer>()));
  struct Case {
    const char* Name;
    void (*Run)(const IPtr<IBitmap32>& B, const IPtr<IBitmap32>& Other, IBitmap32Transformer* T);
  } cases[] = {
      {"Draw", [](auto& B, auto& O, auto*) { B->Draw(0, 0, O); }},
      {"Draw rect", [](auto& B, auto& O, auto*) { B->Draw(B->BoundsRect(), MakeRect(0, 0, 2, 2), O); }},
      {"DrawTo", [](auto& B, auto& O, auto*) { B->DrawTo(O); }},
      {"DrawTo at", [](auto& B, auto& O, auto*) { B->DrawTo(O, 0, 0); }},
      {"DrawTo rect", [](auto& B, auto& O, auto*) { B->DrawTo(O, MakeRect(0, 0, 2, 2)); }},
      {"Transform from", [](auto& B, auto& O, auto* T) { T->Transform(O, B, IdentityMatrix, nullptr); }},
      {"Transform into", [](auto& B, auto& O, auto* T) { T->Transform(B, O, IdentityMatrix, true, nullptr); }},
  };
  for (const Case& c : cases)
    for (const bool nil : {true, false}) {
      // The own bitmap is new for each run, while the foreign one is shared by them all. Their
      // colours differ, so a draw in either direction would change one of the two.
      IPtr<IBitmap32> b = Make(2, 2);
      b->Clear(0xFF010203u);
      const IPtr<IBitmap32> other = nil ? IPtr<IBitmap32>() : foreign;
      EXPECT_NO_THROW(c.Run(b, other, transformer.get())) << c.Name;
      for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x) {
          EXPECT_EQ(b->GetPixel(x, y), 0xFF010203u) << c.Name << (nil ? " nil" : " foreign") << " " << x << y;
          EXPECT_EQ(foreign->GetPixel(x, y), 0xFFFF0000u) << c.Name << " foreign " << x << y;
        }
    }
  IPtr<IBitmap32> b = Make(2, 2);
  b->Assign(nullptr);
  EXPECT_TRUE(b->Empty()) << "assigning nil empties";
  // The size is given back first; otherwise the bitmap would still be empty from the nil
  // assignment and the next check would show nothing.
  b->SetSize(2, 2);
  b->Assign(foreign);
  EXPECT_TRUE(b->Empty()) << "assigning a foreign bitmap empties";
}

TEST(Bitmap32Imp, CreatorGivesNewCountedBitmaps) {
  TIBitmap32Creator creator;
  IPtr<IBitmap32> a = Supports<IBitmap32>(creator.CreateInterface());
  IPtr<IBitmap32> b = Supports<IBitmap32>(creator.CreateInterface());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_TRUE(a->Empty());
  EXPECT_TRUE(Supports<IInterfaceModuleHandle>(a));
  EXPECT_TRUE(Supports<IBitmapHandle>(a));
}

// ---------------------------------------------------------------------------------------
// Transformer

void Checker(const IPtr<IBitmap32>& B) {
  // Neighbours in a row are always opposite, black where x + y is even and white where it is odd,
  // so two equal neighbours after a reduction prove that averaging took place.
  for (int32_t y = 0; y < B->GetHeight(); ++y)
    for (int32_t x = 0; x < B->GetWidth(); ++x) B->SetPixel(x, y, ((x + y) & 1) ? 0xFFFFFFFFu : 0xFF000000u);
}

TEST(Bitmap32Transformer, SuperSamplingReducesBelowHalfOnly) {
  IPtr<IBitmap32> src = Make(40, 40);
  Checker(src);
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  ScaleMatrix(m, 0.25f, 0.25f);
  IPtr<IBitmap32> low = TBitmap32Transformer::SuperSampledSource(src, m);
  ASSERT_TRUE(low);
  // The 10 x 10 stage is enlarged back to the size of the source, so the caller's matrix fits the
  // result without being changed.
  EXPECT_EQ(low->GetWidth(), 40);
  EXPECT_EQ(low->GetHeight(), 40);
  // A 10 x 10 stage of a one-pixel checker comes back as one grey level or two, not the
  // original pattern.
  EXPECT_EQ(low->GetPixel(0, 0), low->GetPixel(1, 0));
  CopyMatrix(m, IdentityMatrix);
  // Exactly one half is the boundary and already counts as no reduction, so nil comes back and the
  // caller keeps its source.
  ScaleMatrix(m, 0.5f, 0.5f);
  EXPECT_FALSE(TBitmap32Transformer::SuperSampledSource(src, m));
}

TEST(Bitmap32Transformer, MatrixFormAndSourceRectangle) {
  IPtr<IBitmap32> src = Make(4, 4);
  Pattern(src);
  IPtr<IBitmap32> dst = Make(4, 4);
  dst->Clear(0);
  TBitmap32Transformer t;
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  t.Transform(src, dst, m, IPtr<IRasterizer>());
  EXPECT_EQ(dst->GetPixel(3, 3), src->GetPixel(3, 3)) << "empty source rectangle: the source bounds";
  // A transformation with its own source rectangle keeps it.
  auto* affine = New<TAffineTransformation>();
  // The rectangle covers the top left quarter only: (1, 1) lies inside and is copied, (3, 3) lies
  // outside and keeps the 0 of the Clear.
  affine->SetSrcRect(FloatRect(0, 0, 2, 2));
  IPtr<ITransformation> handle(New<TTransformationHandle>(affine));
  dst->Clear(0);
  t.Transform(src, dst, handle, IPtr<IRasterizer>());
  EXPECT_EQ(dst->GetPixel(1, 1), src->GetPixel(1, 1));
  EXPECT_EQ(dst->GetPixel(3, 3), 0u);
  EXPECT_EQ(affine->SrcRect().Right, 2);
}

// A creator that fails at its Nth request, as the factory would when memory runs out.
class TFailingCreator : public TInterfacedObject, public ICreator {
 public:
  PWK_QUERY_INTERFACES(TInterfacedObject, ICreator)
  IPtr<IInterface> CreateInterface() override {
    // With FailIn at 2 the first request brings it to 1 and succeeds, the second brings it to 0
    // and throws. At 0 the countdown is off and requests succeed again.
    if (FailIn > 0 && --FailIn == 0) throw EOutOfMemory("no memory");
    return TIBitmap32Creator().CreateInterface();
  }
  // Static, so the test can arm the countdown after it has handed the creator over to the factory.
  static inline int FailIn = 0;
};

TEST(Bitmap32Transformer, FailedSuperSamplingGoesOnWithTheSource) {
  // The bitmap class an earlier test of this program registered gives way to the failing
  // creator (one owner registers a GUID once) and comes back after it.
  IPtr<IBitmap32> probe;
  // Whether a creator is registered depends on which tests ran before, so the answer is kept to
  // restore exactly that state at the end.
  const bool registered = GetInterfaceFactory()->TryCreateInterface(probe);
  probe = nullptr;
  Supports<IInterfaceFactory2>(GetInterfaceFactory())->UnregisterInterface(IBitmap32::IID, HInstance);
  RegisterOnDemandByTypeInfo<IBitmap32>(IPtr<ICreator>(New<TFailingCreator>()), HInstance);
  IPtr<IBitmap32> src = Make(40, 40);
  Checker(src);
  IPtr<IBitmap32> dst = Make(40, 40);
  dst->Clear(0);
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  m[0][0] = m[1][1] = 0.25f;  // a low-pass would be wanted
  m[2][2] = 1;
  // The reduced copy is made, the way back to full size fails: the 10 x 10 copy must not
  // stand in for the source.
  TFailingCreator::FailIn = 2;
  IPtr<IBitmap32> low = TBitmap32Transformer::SuperSampledSource(src, m);
  // The direct call above has used up the countdown, so it is armed again. Transform has to absorb
  // the failure and draw from src itself.
  TFailingCreator::FailIn = 2;
  TBitmap32Transformer().Transform(src, dst, m, true, IPtr<IRasterizer>());
  // Switched off here in case Transform made fewer than two requests and left the countdown armed.
  TFailingCreator::FailIn = 0;
  GetInterfaceFactory()->UnregisterInterface(IBitmap32::IID);
  if (registered) RegisterOnDemandByTypeInfo<IBitmap32>(IPtr<ICreator>(New<TIBitmap32Creator>()), HInstance);
  EXPECT_FALSE(low);
  // The quarter-size picture of the original checker: samples of it, not of a half-built
  // copy (which would be transparent black).
  EXPECT_EQ(dst->GetPixel(0, 0) >> 24, 0xFFu);
  // The quarter-size picture covers 0 to 9 both ways, so (9, 9) is its last pixel. dst was cleared
  // to 0, so a pixel that was never drawn would show alpha 0.
  EXPECT_EQ(dst->GetPixel(9, 9) >> 24, 0xFFu);
}

}  // namespace

}  // namespace bitmap32_imp_test
