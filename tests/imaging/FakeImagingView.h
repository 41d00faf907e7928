// A scripted stand-in for the image views: an image, a selection mask and polygon, layers
// with GUIDs, vector objects held as text, and a log of every call the component makes.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/imagingproc.h"

namespace imagingtest {

// Holds one bitmap in memory and a 16-byte GUID made of a single repeated byte. SaveInfo and
// LoadInfo must handle the same fields in the same order, because nothing in the record tags them.
class TFakeLayer : public TIEViewLayer {
 public:
  explicit TFakeLayer(uint8_t id) {
    fGuid.fill(id);
    fBitmap.SetLocation(ieMemory);
  }
  TIEBitmap* Bitmap() override { return &fBitmap; }
  std::array<uint8_t, 16> GUID() override { return fGuid; }
  // length, GUID, the property, and with SaveBitmap the raw image.
  void SaveInfo(TStream& S, bool SaveBitmap) override {
    TMemoryStream img;
    if (SaveBitmap) fBitmap.SaveRAWToBufferOrStream(nullptr, &img, false);
    // The length counts its own four bytes too. Without a bitmap img stays empty and the record is
    // 4 + 16 + 4 + 1 = 25 bytes.
    const uint32_t len = uint32_t(4 + 16 + 4 + 1 + img.GetSize());
    S.Write(&len, 4);
    S.Write(fGuid.data(), 16);
    S.Write(&Property, 4);
    const uint8_t has = SaveBitmap;
    S.Write(&has, 1);
    if (SaveBitmap) S.Write(img.Memory(), int32_t(img.GetSize()));
  }
  void LoadInfo(TStream& S) override {
    // Length and GUID are read only to move the stream on to Property; the layer keeps the GUID it
    // was built with.
    uint32_t len;
    S.Read(&len, 4);
    std::array<uint8_t, 16> g;
    S.Read(g.data(), 16);
    S.Read(&Property, 4);
    uint8_t has = 0;
    S.Read(&has, 1);
    if (has) fBitmap.LoadRAWFromBufferOrStream(nullptr, 0, &S);
    ++Loads;
  }
  int32_t Property = 0;
  int32_t Loads = 0;

 private:
  std::array<uint8_t, 16> fGuid;
  TIEBitmap fBitmap;
};

// Views answer from plain public members that a test sets directly, while actions append their
// name to Log, so a test can check both the results and the order of calls.
class TFakeView : public TImagingView, public TImagingVect {
 public:
  TFakeView() {
    fLayers.push_back(std::make_unique<TFakeLayer>(1));
    Image = fLayers[0]->Bitmap();
  }
  ~TFakeView() override {
    // The true argument tells listeners that the view is going away, where ReplaceBitmap passes
    // false. Layers still exist here, since members are destroyed after this body. A callback must
    // not unregister itself inside either loop: erasing the current map entry invalidates the
    // iterator.
    for (auto& [h, cb] : fCallbacks) cb(this, true);
  }
  // Adds a layer and makes it current.
  TFakeLayer* AddLayer(uint8_t id) {
    // Only Current moves to the new layer; Image still points to the bitmap it had before.
    fLayers.push_back(std::make_unique<TFakeLayer>(id));
    Current = int32_t(fLayers.size()) - 1;
    return fLayers.back().get();
  }
  TFakeLayer* Layer(int32_t i) { return fLayers[size_t(i)].get(); }
  // Replaces the image and tells the registered components.
  void ReplaceBitmap(TIEBitmap* b) {
    Image = b;
    for (auto& [h, cb] : fCallbacks) cb(this, false);
  }
  size_t Registrations() const { return fCallbacks.size(); }

  TIEBitmap* IEBitmap() override { return Image; }
  TBitmap* Bitmap() override { return PlatformBitmap; }
  TColor Background() override { return fBackground; }
  void SetBackground(TColor v) override { fBackground = v; }
  int32_t DPIX() override { return 150; }
  int32_t DPIY() override { return 75; }
  void Update() override { Log += "Update;"; }
  void ImageChange() override { Log += "ImageChange;"; }
  intptr_t RegisterBitmapChangeEvent(TIEBitmapChangeEvent cb) override {
    // Handles count up from 1 and are not reused after removal, so 0 never names a registration.
    fCallbacks[++fNext] = std::move(cb);
    return fNext;
  }
  void RemoveBitmapChangeEvent(intptr_t h) override { fCallbacks.erase(h); }
  TIEMask* SelectionMask() override { return &Mask; }
  bool Selected() override { return HasSelection; }
  const TIEPoint* PolySelPoints() override { return Poly.data(); }
  int32_t PolySelCount() override { return int32_t(Poly.size()); }
  bool SelectionsInScreenCoords() override { return ScreenCoords; }
  bool LegacyBitmap() override { return Legacy; }
  void SetLegacyBitmap(bool v) override {
    Legacy = v;
    Log += "SetLegacyBitmap;";
  }
  int32_t LayersCurrent() override { return Current; }
  int32_t LayersCount() override { return int32_t(fLayers.size()); }
  // An index out of range, -1 included, throws here, whereas Layer() does no check.
  TIEViewLayer* GetLayer(int32_t i) override { return fLayers.at(size_t(i)).get(); }
  void LayersSaveToStream(TStream& S, int32_t) override {
    // Records follow each other with no count in front, and each includes its raw image.
    for (auto& l : fLayers) l->SaveInfo(S, true);
    Log += "LayersSaveToStream;";
  }
  bool LayersLoadFromStream(TStream&) override {
    Log += "LayersLoadFromStream;";
    return true;
  }
  void SaveSelectionToStream(TStream& S) override {
    // Just the id stands for the selection in the stream; Mask and Poly are neither written nor
    // restored.
    S.Write(&SelectionId, 4);
    Log += "SaveSelection;";
  }
  bool LoadSelectionFromStream(TStream& S, TIERestoreSelectionOptions o) override {
    S.Read(&SelectionId, 4);
    Log += "LoadSelection" + std::to_string(int(o)) + ";";
    return true;
  }
  // Bitmap x 5 becomes screen 20, and XScr2Bmp(20) gives 5 again. Odd distances lose their half:
  // 21 also gives 5. Division truncates toward zero, so 9 gives 0, not -1.
  int32_t XBmp2Scr(int32_t x) override { return x * 2 + 10; }
  int32_t YBmp2Scr(int32_t y) override { return y * 2 + 20; }
  int32_t XScr2Bmp(int32_t x) override { return (x - 10) / 2; }
  int32_t YScr2Bmp(int32_t y) override { return (y - 20) / 2; }
  double ZoomX() override { return 200; }
  void UpdateRect(const TIERect& r) override {
    Log += "UpdateRect(" + std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) +
           "," + std::to_string(r.Bottom) + ");";
  }
  // Layers files and flattening: not used through this fake.
  void LayersDrawTo(TIEBitmap*) override { Log += "LayersDrawTo;"; }
  void LayersSaveToFile(const std::string&, int32_t) override { Log += "LayersSaveToFile;"; }
  bool LayersLoadFromFile(const std::string&) override { return false; }
  TIELayer* LayerAt(int32_t) override { return nullptr; }
  void BeginReaderLayers(bool) override {}
  void TakeReaderLayers(std::vector<TIELayer*>&, bool, int32_t, int32_t) override {}
  void SaveToStreamIEV(TStream& S, int32_t obj) override {
    // A four-byte count precedes the text: "abc" takes 7 bytes, whatever obj is.
    const int32_t n = int32_t(Objects.size());
    S.Write(&n, 4);
    S.Write(Objects.data(), n);
    Log += "SaveIEV" + std::to_string(obj) + ";";
  }
  bool LoadFromStreamIEV(TStream& S, bool append) override {
    int32_t n = 0;
    S.Read(&n, 4);
    std::string o(size_t(n), '\0');
    S.Read(o.data(), n);
    // Without append the old text is replaced, so a stored count of 0 empties Objects.
    Objects = append ? Objects + o : o;
    Log += "LoadIEV;";
    return true;
  }
  void SaveToStreamAll(TStream&, int32_t c) override { Log += "SaveAll" + std::to_string(c) + ";"; }
  bool LoadFromStreamAll(TStream&) override {
    Log += "LoadAll;";
    return true;
  }

  // Not owned: it starts at the first layer's bitmap, and one given to ReplaceBitmap must outlive
  // its use here.
  TIEBitmap* Image;
  TBitmap* PlatformBitmap = nullptr;
  TIEMask Mask;
  // Set independently of Mask and Poly; filling those does not make Selected() true.
  bool HasSelection = false;
  bool ScreenCoords = false;
  std::vector<TIEPoint> Poly;
  bool Legacy = false;
  int32_t Current = 0;
  int32_t SelectionId = 0;
  std::string Objects;
  std::string Log;

 private:
  // Held by pointer, so layers and their bitmaps stay in place when the vector grows, and Image
  // and pointers from AddLayer remain valid.
  std::vector<std::unique_ptr<TFakeLayer>> fLayers;
  std::map<intptr_t, TIEBitmapChangeEvent> fCallbacks;
  intptr_t fNext = 0;
  TColor fBackground = 0x123456;
};

}  // namespace imagingtest
