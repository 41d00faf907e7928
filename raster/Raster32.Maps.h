// Two-dimensional maps of 32-bit values, row by row: TIntegerMap (Integer) and TFloatMap
// (Single). The polygon renderers and the kernel resampler's weight tables use them.
#pragma once

#include <cstdint>
#include <vector>

#include "raster/Raster32.h"

template <class T>
class TValueMap : public TCustomMap {
 public:
  TValueMap() = default;
  TValueMap(int32_t Width, int32_t Height) { SetSize(Width, Height); }

  // No values (size 0 x 0 or never sized).
  bool Empty() const override { return FBits.empty(); }
  // Another map of the same class: its size and values, then one Changed.
  void Assign(TObject* Source) override {
    if (auto* src = dynamic_cast<TValueMap<T>*>(Source); src && typeid(*src) == typeid(*this)) {
      BeginUpdate();
      SetSize(src->Width(), src->Height());
      FBits = src->FBits;
      EndUpdate();
      Changed();
      return;
    }
    TCustomMap::Assign(Source);
  }
  // Every value := FillValue, then Changed.
  void Clear(T FillValue) {
    std::fill(FBits.begin(), FBits.end(), FillValue);
    Changed();
  }

  // Unchecked access.
  T* Bits() { return FBits.data(); }
  T* ValPtr(int32_t X, int32_t Y) { return FBits.data() + X + static_cast<ptrdiff_t>(Y) * FWidth; }
  T Value(int32_t X, int32_t Y) const { return FBits[static_cast<size_t>(X + static_cast<ptrdiff_t>(Y) * FWidth)]; }
  void SetValue(int32_t X, int32_t Y, T V) { *ValPtr(X, Y) = V; }
  T* Scanline(int32_t Y) { return ValPtr(0, Y); }

 protected:
  // Width * Height values; the content is not cleared.
  void ChangeSize(int32_t& Width, int32_t& Height, int32_t NewWidth, int32_t NewHeight) override {
    FBits.resize(static_cast<size_t>(NewWidth) * static_cast<size_t>(NewHeight));
    if (FBits.empty()) FBits.shrink_to_fit();
    Width = NewWidth;
    Height = NewHeight;
  }

  std::vector<T> FBits;
};

class TIntegerMap : public TValueMap<int32_t> {
 public:
  using TValueMap::TValueMap;
  using TValueMap::Clear;
};

class TFloatMap : public TValueMap<float> {
 public:
  using TValueMap::TValueMap;
  using TValueMap::Clear;
  // Zero bytes everywhere.
  void Clear() { TValueMap::Clear(0.0f); }
};
