/*
 * Carries selected vector objects through the clipboard as one block of bytes and keeps
 * whole-store snapshots for undo. Copying serializes the selection before the clipboard is opened;
 * pasting fetches the bytes, closes the clipboard, parses everything into a scratch store and then
 * changes the target. Writer and reader must agree on which records are followed by a PNG, since
 * nothing in the block marks it. Undo uses the object stream format instead, in memory streams.
 */
#include "imaging/view/IEVectClipboard.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "framework/Classes.h"
#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/startup/IEUIUnits.h"
#include "imaging/core/util/IEProgress.h"
#include "imaging/view/IEVectIEV.h"
#include "imaging/view/IEVectObjects.h"
#include "platform/Clipboard.h"

namespace {

// Both the writer and the reader of the block ask this; if their answers differed for a record,
// the reader would take picture bytes for the next record.
bool ShowsBitmap(const TIEVObject& O) { return O.Kind == iekBITMAP || (O.Kind == iekMEMO && O.MemoHasBitmap); }

// The PNG image at the position, to its IEND chunk, within the bytes left.
std::string ReadPngBytes(TStream& S) {
  const int64_t start = S.GetPosition();
  uint8_t head[8];
  S.ReadBuffer(head, 8);
  static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (std::memcmp(head, sig, 8) != 0) throw EReadError("Object clipboard: a picture is not a PNG image");
  for (;;) {
    uint8_t ch[8];
    S.ReadBuffer(ch, 8);
    // PNG stores the chunk length big-endian, and it counts the data alone: 00 00 01 00 means 256
    // data bytes, followed by a 4-byte CRC.
    const uint32_t n = uint32_t(ch[0]) << 24 | uint32_t(ch[1]) << 16 | uint32_t(ch[2]) << 8 | ch[3];
    if (n > 0x7FFFFFFFu || int64_t(n) + 4 > S.GetSize() - S.GetPosition())
      throw EReadError("Object clipboard: a PNG chunk runs past the block");
    // The skip comes before the IEND test so that the CRC of IEND still belongs to the picture and
    // the stream ends up at the next record.
    S.Seek(int64_t(n) + 4, soCurrent);
    if (std::memcmp(ch + 4, "IEND", 4) == 0) break;
  }
  const int64_t len = S.GetPosition() - start;
  std::string bytes(size_t(len), '\0');
  S.SetPosition(start);
  S.ReadBuffer(bytes.data(), len);
  return bytes;
}

// A clipboard that stays busy costs about 200 ms before this gives up, blocking the calling thread
// meanwhile.
bool OpenWithRetry() {
  for (int i = 0; i < 10; ++i) {
    if (Platform::OpenClipboard(0)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Declared after a successful OpenWithRetry, so that each open is paired with one close on every
// way out, exceptions included.
struct TCloser {
  ~TCloser() { Platform::CloseClipboard(); }
};

uint32_t Format() {
  const uint32_t f = IEVectClipboardFormat();
  return f ? f : Platform::RegisterClipboardFormat("IMAGING VECT");
}

}  // namespace

std::string BuildObjectClipboardBlock(TIEVectObjects& Store) {
  TMemoryStream m;
  const int32_t n = Store.SelObjectsCount();
  m.WriteBuffer(&n, 4);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t h = Store.GetSelObjects(i);
    WriteIEVObject(Store, m, h);
    if (ShowsBitmap(Store.GetObj(h))) {
      TIEBitmap* b = Store.GetObjBitmap(h);
      TIEBitmap empty(1, 1, ie24RGB);
      if (b && b->HasAlphaChannel()) b->AlphaChannel()->SyncFull();
      // A record that promises a picture is always followed by one.
      if (!(b ? b : &empty)->Write(m, ioPNG)) throw EWriteError("Object clipboard: a picture could not be written");
    }
  }
  return std::string(static_cast<const char*>(m.Memory()), size_t(m.GetSize()));
}

int32_t PasteObjectClipboardBlock(TIEVectObjects& Store, const std::string& Block, int32_t OffsetX, int32_t OffsetY,
                                  const std::function<void(int32_t)>& OnNewObject) {
  // Read everything into a scratch store first.
  TIEVectObjects scratch;
  std::vector<std::unique_ptr<TIEBitmap>> pictures;
  {
    TMemoryStream m;
    if (!Block.empty()) m.WriteBuffer(Block.data(), int64_t(Block.size()));
    m.SetPosition(0);
    int32_t n = 0;
    m.ReadBuffer(&n, 4);
    // Each record is taken to need at least 40 bytes: a count of 3 with 100 bytes left is refused,
    // as 120 > 100. The product is 64-bit, so a huge count cannot wrap around.
    if (n < 0 || int64_t(n) * 40 > m.GetSize() - m.GetPosition())
      throw EReadError("Object clipboard: the count runs past the block");
    for (int32_t i = 0; i < n; ++i) {
      const int32_t h = ReadIEVObject(scratch, m, IEVCurrentVersion, 0, false);
      if (h < 0) continue;  // a group: its members were added one by one
      std::unique_ptr<TIEBitmap> pic;
      if (ShowsBitmap(scratch.GetObj(h))) {
        const std::string png = ReadPngBytes(m);
        pic = std::make_unique<TIEBitmap>();
        if (!pic->Read(png.data(), int32_t(png.size()), ioPNG) || pic->Width() <= 0)
          throw EReadError("Object clipboard: a picture cannot be read");
      }
      // The index is the scratch handle; objects without a picture hold null. This relies on
      // handles rising from record to record, because a smaller one would shrink the list.
      pictures.resize(size_t(h) + 1);
      pictures[size_t(h)] = std::move(pic);
    }
  }
  // Then replace the selection with the read objects.
  Store.RemoveObject(IEV_SELECTED);
  // The hook is silenced while the pasted objects are selected one by one, and comes back on both
  // ways out.
  auto selectHook = std::move(Store.OnSelectObject);
  Store.OnSelectObject = nullptr;
  int32_t added = 0;
  try {
    for (int32_t sh : std::vector<int32_t>(scratch.DrawOrder())) {
      TIEVObject& rec = scratch.GetObj(sh);
      // A -1 in either offset switches off the move on both axes: (-1, 5) moves nothing, while
      // (10, 20) takes a box (0,0)-(50,50) to (10,20)-(60,70).
      if (OffsetX != -1 && OffsetY != -1) {
        rec.x1 += OffsetX, rec.x2 += OffsetX;
        rec.y1 += OffsetY, rec.y2 += OffsetY;
      }
      const int32_t h = Store.AddObjectFromRecord(rec);
      TIEVObject& o = Store.GetObj(h);
      // The new object gets its own block of memory, because the scratch store and its records end
      // with this function.
      if (rec.UserDataLength > 0 && rec.UserData) {
        o.UserData = std::malloc(size_t(rec.UserDataLength));
        if (!o.UserData) throw EOutOfMemory("user data");
        std::memcpy(o.UserData, rec.UserData, size_t(rec.UserDataLength));
        o.UserDataLength = rec.UserDataLength;
      }
      if (rec.Kind == iekBITMAP && rec.Text) o.Text = rec.Text;
      // The size test covers handles that never got a slot, such as the members of a group that
      // came last in the block.
      if (size_t(sh) < pictures.size() && pictures[size_t(sh)]) Store.SetObjBitmap(h, pictures[size_t(sh)].get());
      if (rec.extendedObject.get()) {
        o.extendedObject.get()->SetObject(&o);
        o.extendedObject.get()->Instance(h);
      }
      if (o.HasStyle(ievsSelectable) && !Store.IsSelObject(h)) Store.AddSelObject(h);
      ++added;
      if (OnNewObject) OnNewObject(h);
    }
  } catch (...) {
    // Without this a failed paste would leave the store without its selection hook.
    Store.OnSelectObject = std::move(selectHook);
    throw;
  }
  Store.OnSelectObject = std::move(selectHook);
  if (Store.OnUpdate) Store.OnUpdate();
  return added;
}

bool ObjCopyToClipboard(TIEVectObjects& Store) {
  // Built before the clipboard is opened: an exception here leaves its present contents alone, and
  // other programs are not kept waiting.
  const std::string block = BuildObjectClipboardBlock(Store);
  if (!OpenWithRetry()) return false;
  TCloser close;
  Platform::EmptyClipboard();
  return Platform::SetClipboardData(Format(), std::vector<uint8_t>(block.begin(), block.end()));
}

bool ObjCutToClipboard(TIEVectObjects& Store) {
  // The selection is removed only once its copy is on the clipboard.
  if (!ObjCopyToClipboard(Store)) return false;
  Store.RemoveObject(IEV_SELECTED);
  return true;
}

bool ObjPasteFromClipboard(TIEVectObjects& Store, int32_t OffsetX, int32_t OffsetY,
                           const std::function<void(int32_t)>& OnNewObject) {
  std::vector<uint8_t> data;
  {
    // The inner scope closes the clipboard before the objects are pasted, so OnNewObject and
    // OnUpdate run without holding it.
    if (!OpenWithRetry()) return false;
    TCloser close;
    if (!Platform::IsClipboardFormatAvailable(Format())) return false;
    data = Platform::GetClipboardData(Format());
  }
  if (data.empty()) return false;
  PasteObjectClipboardBlock(Store, std::string(data.begin(), data.end()), OffsetX, OffsetY, OnNewObject);
  return true;
}

bool ObjIsClipboardAvailable() {
  if (!OpenWithRetry()) return false;
  TCloser close;
  return Platform::IsClipboardFormatAvailable(Format());
}

// ---- undo snapshots

TIEVectUndoList::TIEVectUndoList() = default;
// Defined here because the header merely forward-declares TMemoryStream, and unique_ptr needs the
// complete type to delete it.
TIEVectUndoList::~TIEVectUndoList() = default;

bool TIEVectUndoList::Save(TIEVectObjects& Store, double ScaleFactor) {
  if (Limit <= 0) return false;
  // The snapshot is written before old ones are dropped, so an exception while saving leaves the
  // list intact. A Limit lowered since the last call is caught up with too: with 5 held and Limit
  // 3, three go and the new one makes 3.
  auto m = std::make_unique<TMemoryStream>();
  SaveToStreamIEV(Store, *m, -3, ScaleFactor);
  while (int32_t(fList.size()) >= Limit) fList.erase(fList.begin());
  fList.push_back(std::move(m));
  return true;
}

void TIEVectUndoList::UndoAt(TIEVectObjects& Store, int32_t Position, double& ScaleFactor) {
  if (Position < 0) throw EListError("List index out of bounds (" + std::to_string(Position) + ")");
  if (fList.empty() || Position >= int32_t(fList.size())) return;
  // The newest is at the back: with 4 snapshots, Position 1 picks index 2. The rewind lets the
  // same snapshot be loaded repeatedly.
  TMemoryStream& m = *fList[fList.size() - size_t(Position) - 1];
  m.SetPosition(0);
  LoadFromStreamIEV(Store, m, false, ScaleFactor);
}

// Undo leaves its snapshot in the list, so a caller stepping further back drops it here first.
void TIEVectUndoList::Clear() {
  if (!fList.empty()) fList.pop_back();
}

void TIEVectUndoList::ClearAll() { fList.clear(); }
