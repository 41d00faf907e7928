// The load and save members of TImagingIO: the shared steps (stream core, file forms,
// save orders) and each format's reader or writer with what it adds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "imaging/core/layer/IELayer.h"
#include "imaging/core/mask/IEMask.h"
#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/frontend/ImagingIO.h"
#include "imaging/io/frontend/ImagingIOSupport.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/jpeg/JpegCodec.h"
#include "imaging/io/jpeg/jpegfilt.h"
#include "imaging/io/jpeg2000/iej2000.h"
#include "imaging/io/png/pngfilt.h"
#include "imaging/io/png/pngfiltw.h"
#include "imaging/core/proc/IEView.h"
#include "imaging/io/psd/IEPSD.h"
#include "imaging/io/raster/bmpfilt.h"
#include "imaging/io/raster/icofilt.h"
#include "imaging/io/raster/psfilt.h"
#include "imaging/io/raster/pxmfilt.h"
#include "imaging/io/raster/rawfilt.h"
#include "imaging/io/raster/wbmpfilt.h"
#include "imaging/io/raw/ieraw.h"
#include "imaging/io/IEFileFormats.h"

using namespace ImagingIOSupport;

namespace {

// Size of the optional block in front of a JPEG in a stream: "JFIF" and a zero byte, three bytes
// written as zero and not checked on reading, then the data length as four bytes, low byte first.
// SaveJpegCore writes it and LoadFromStreamJpeg takes it off again.
constexpr int32_t kJpegHeaderSize = 12;

}  // namespace


// ---- the shared steps -------------------------------------------------------------------

bool TImagingIO::LoadCore(TStream& Stream, int32_t FileType, const TLoadSteps& Steps) {
  // The guard is a local declared first, so its destructor runs last on each way out, also when a
  // reader throws.
  TFinishGuard finish(*this);
  fAborting = false;
  if (!PrepareWorkingBitmap(0)) {
    // Nothing read is a failure, whatever the format.
    fAborting = true;
    // JP2 and J2K ask for this: their type is recorded even when there was no bitmap to read into.
    if (Steps.TypeAlways) fParams->FileType = FileType;
    return false;
  }
  // The reset must come before Before and Read; run later, it would wipe what they put into the
  // parameters.
  fParams->ResetInfo();
  if (Steps.Before) Steps.Before(Stream);
  TProgressRec progress = MakeProgress();
  // The old alpha channel goes before the read, so that a file without transparency does not
  // inherit that of the previous picture.
  fIEBitmap->RemoveAlphaChannel(false, 0xFFFFFF);
  std::unique_ptr<TIEMask> mask;
  // A reader may hand back its transparency in mask, which starts out null. No abort is checked
  // for after this call: the steps below run after a broken-off read too, and only the return
  // value tells the caller.
  Steps.Read(Stream, progress, mask);
  // Defaults are filled in before AdjustDPI and SyncViewDPI, so both work on the final resolution
  // values.
  if (Steps.DefaultDPI) ApplyDefaultDPI();
  TakeMask(fIEBitmap, mask);
  if (Steps.After) Steps.After(Stream);
  if (Steps.Adjust && AutoAdjustDPI) AdjustDPI();
  if (Steps.SyncView) SyncViewDPI();
  // A stream has no name. LoadFile and LoadFromFileJpeg rely on this order and set the name after
  // the stream loader has returned.
  fParams->FileName.clear();
  fParams->FileType = FileType;
  Update();
  return !fAborting;
}

bool TImagingIO::LoadFile(const std::string& FileName, bool (TImagingIO::*StreamLoad)(TStream&)) {
  // The file stream is a local, and StreamLoad asks HandOver again with a reference to it. A job
  // handed over at that point must not outlive this call.
  TIEWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  (this->*StreamLoad)(file);
  // The name is set after the load because LoadCore clears it, and it is set for a failed load as
  // well. The result comes from fAborting, not from the value StreamLoad returned.
  fParams->FileName = FileName;
  return !fAborting;
}

void TImagingIO::SaveCore(TStream& Stream, int32_t, const std::function<void(TProgressRec&)>& Write) {
  // Write has captured its target stream itself, so neither the stream nor the type is used here.
  // Unlike the file savers, this function leaves FileName and FileType alone: a save to a stream
  // does not change where the picture belongs.
  TFinishGuard finish(*this);
  fAborting = false;
  if (!PrepareWorkingBitmap(0)) {
    // Nothing to write is a failure: the caller must not take the stream as an image.
    fAborting = true;
    return;
  }
  (void)Stream;
  TProgressRec progress = MakeProgress();
  Write(progress);
}

void TImagingIO::SaveFileBitmapFirst(const std::string& FileName, int32_t FileType, const std::function<bool()>& Convert,
                                     const std::function<void(TStream&, TProgressRec&)>& Write) {
  TFinishGuard finish(*this);
  // Failure is assumed until the file is open, so the two early returns below and an exception
  // from opening the file all leave fAborting set.
  fAborting = true;
  if (!PrepareWorkingBitmap(0)) return;
  // Conversion runs before the file is made, so a refused conversion leaves nothing on disk. A
  // nullptr passed by the caller becomes an empty function and skips the step.
  if (Convert && !Convert()) return;
  TSaveFile file(FileName);
  // From here on only Write or a failed Commit can turn the save into a failure.
  fAborting = false;
  TProgressRec progress = MakeProgress();
  Write(file.Stream(), progress);
  // A broken-off save is discarded and never committed. A failed Commit counts as an abort too,
  // and the call after it may raise instead of returning.
  if (fAborting) {
    file.Discard();
  } else if (!file.Commit()) {
    fAborting = true;
    file.RaiseIfWrittenInPlace();
  }
  fParams->FileName = FileName;
  fParams->FileType = FileType;
}

void TImagingIO::SaveFileFirst(const std::string& FileName, int32_t FileType, void (TImagingIO::*StreamSave)(TStream&)) {
  // Without a working bitmap no file is made and the parameters stay as they were.
  if (!PrepareWorkingBitmap(0)) {
    // Only this early exit needs a guard of its own; on the normal path StreamSave brings one
    // through SaveCore.
    TFinishGuard finish(*this);
    fAborting = true;
    return;
  }
  // The file is opened before any pixel conversion, which StreamSave does itself. That is the
  // reverse of SaveFileBitmapFirst, where Convert comes first.
  TSaveFile file(FileName);
  (this->*StreamSave)(file.Stream());
  // fAborting was cleared by SaveCore at the start of StreamSave, so its value here belongs to
  // this save alone.
  if (fAborting) {
    file.Discard();
  } else if (!file.Commit()) {
    fAborting = true;
    file.RaiseIfWrittenInPlace();
  }
  fParams->FileName = FileName;
  fParams->FileType = FileType;
}

// ---- JPEG ---------------------------------------------------------------------------------

bool TImagingIO::LoadFromStreamJpeg(TStream& Stream) {
  // When HandOver takes the job, the lambda calls this same method again and the true returned
  // here means only "accepted"; the outcome is in fAborting later. Stream is captured by
  // reference, so the caller must keep it alive until that call is done. The other stream methods
  // work the same way.
  if (HandOver([this, &Stream] { LoadFromStreamJpeg(Stream); })) return true;
  // These three locals carry the header's findings from Before to After. Both closures hold them
  // by reference, which works because LoadCore runs them before this method returns.
  int64_t start = 0;
  bool header = false;
  uint32_t length = 0;
  TLoadSteps s;
  s.Before = [&](TStream& st) {
    start = st.GetPosition();
    uint8_t h[kJpegHeaderSize];
    // A bare JPEG starts with FF D8 and fails this test, as does a stream with fewer than 12 bytes
    // left; both are rewound to start and read without a header.
    if (st.Read(h, kJpegHeaderSize) == kJpegHeaderSize && std::memcmp(h, "JFIF", 4) == 0 && h[4] == 0) {
      header = true;
      // The length is stored low byte first: 10 27 00 00 gives 0x2710, that is 10000. The casts
      // keep the top byte from being shifted into the sign bit of an int.
      length = uint32_t(h[8]) | uint32_t(h[9]) << 8 | uint32_t(h[10]) << 16 | uint32_t(h[11]) << 24;
    } else {
      st.SetPosition(start);
    }
  };
  s.Read = [this](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>&) {
    DecodeJPEGStream(&st, nullptr, fIEBitmap, *fParams, p, false, false, true, false, true, true, -1,
                     fParams->IsNativePixelFormat);
  };
  // With start 100 and a length of 5000 the stream ends up at 5112, ready for whatever follows the
  // picture. The sum is formed in 64 bits, so a length near 4 GB cannot wrap.
  s.After = [&](TStream& st) {
    // The stream stands behind the data the header announced, whatever the reader used;
    // a length past the end leaves it at the end.
    if (header) st.SetPosition(std::min(start + kJpegHeaderSize + int64_t(length), st.GetSize()));
  };
  return LoadCore(Stream, ioJPEG, s);
}

bool TImagingIO::LoadFromFileJpeg(const std::string& FileName) {
  // The name is captured by value, so the handed-over call does not depend on the caller's string.
  if (HandOver([this, FileName] { LoadFromFileJpeg(FileName); })) return true;
  // LoadFile is not used here because a 64 KB read buffer goes between the file and the decoder.
  // The header test of the stream loader applies as well, so a file that starts with the 12-byte
  // block loads too.
  TIEWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  TIEBufferedReadStream buffered(file, 65536, GetIEGlobalSettings().UseRelativeStreams);
  LoadFromStreamJpeg(buffered);
  fParams->FileName = FileName;
  return !fAborting;
}

namespace {

// The Photoshop resources of an APP13 payload other than the IPTC record (0x0404), as
// stored, up to the first damaged one.
std::string OtherPhotoshopResources(const char* Data, int32_t Length) {
  static const char kHeader[] = "Photoshop 3.0";
  std::string kept;
  // The signature is 14 bytes: 13 characters and the terminating zero, which the comparison
  // includes. The length is tested first, so a short payload is not read past its end.
  if (!Data || Length < 14 || std::memcmp(Data, kHeader, 14) != 0) return kept;
  const auto* p = reinterpret_cast<const uint8_t*>(Data);
  int64_t pos = 14;
  // Seven bytes must be left for the fixed start of a resource: four of signature, two of id and
  // one of name length.
  while (pos + 7 <= Length && std::memcmp(p + pos, "8BIM", 4) == 0) {
    const uint32_t id = uint32_t(p[pos + 4]) << 8 | p[pos + 5];
    int64_t q = pos + 6;
    const int64_t nameLen = p[q];
    // The length byte and the name together are padded to an even size. An empty name takes 2
    // bytes, a name of 3 takes 4, a name of 4 takes 6.
    q += (1 + nameLen + 1) & ~int64_t(1);
    if (q + 4 > Length) break;
    // The size is stored high byte first. It is widened to 64 bits only after being put together
    // as unsigned, so a size of 2 GB or more stays positive and fails the range test below.
    const int64_t size = int64_t(uint32_t(p[q]) << 24 | uint32_t(p[q + 1]) << 16 | uint32_t(p[q + 2]) << 8 | p[q + 3]);
    q += 4;
    // Data is padded to an even size as well: a size of 5 takes 6 bytes.
    const int64_t end = q + ((size + 1) & ~int64_t(1));
    // The unpadded size is tested, so a last resource whose pad byte was left off still counts as
    // whole.
    if (q + size > Length) break;
    // For such a last resource end lies one byte past the payload, and the minimum keeps the copy
    // inside it. The loop condition then ends the walk.
    if (id != 0x0404) kept.append(Data + pos, size_t(std::min<int64_t>(end, Length) - pos));
    pos = end;
  }
  return kept;
}

// Has the plain signature that deleteFirstAPP1 in SaveJpegCore takes as its test.
bool IsAnnotBlock(const char* Data, int32_t Length) { return TIEImagingAnnot::BufferContainsImagingAnnot(Data, Length); }

// A payload must fit one marker segment.
bool FitsMarker(int64_t Length) { return Length > 0 && Length <= 65533; }

}  // namespace

void TImagingIO::SaveJpegCore(TStream& Stream, bool WriteHeader) {
  // Used for streams and files alike. The metadata steps edit the marker list inside the
  // parameters, not a copy, so the list stays changed after the save. They must all be done before
  // EncodeJPEGStream, which is given the same parameters.
  TFinishGuard finish(*this);
  fAborting = false;
  if (!PrepareWorkingBitmap(0)) {
    fAborting = true;
    return;
  }
  To24Unless(fIEBitmap);
  int64_t start = 0;
  // The data length is known only after encoding, so 12 zero bytes hold the place and are
  // overwritten at the end. The target stream must therefore allow seeking back.
  if (WriteHeader) {
    start = Stream.GetPosition();
    const uint8_t zero[kJpegHeaderSize] = {};
    Stream.WriteBuffer(zero, kJpegHeaderSize);
  }
  TIOParamsVals& p = *fParams;
  TIEMarkerList& ml = p.JPEG_MarkerList();
  // Must come before the IPTC step, which copies the other resources of the Photoshop marker into
  // the new block.
  UpdateJpegResolutionResource(p);
  // IPTC: the record replaces the IPTC resource of the Photoshop marker; the marker's other
  // resources (resolution, captions of other programs) stay.
  if (p.IPTC_Info().UserChanged() || (p.IPTC_Info().Count() > 0 && ml.Count() == 0)) {
    // Unchanged IPTC data stays in the marker it came with. It is built anew only when the user
    // changed it, or when there is IPTC data but no marker at all to carry it.
    void* buf = nullptr;
    int32_t len = 0;
    p.IPTC_Info().SaveToStandardBuffer(buf, len, true);
    std::string block;
    // The record is copied into a string so that the buffer, which this method has to release with
    // free, can go at once.
    if (buf) block.assign(static_cast<const char*>(buf), size_t(len));
    std::free(buf);
    const int32_t idx = ml.IndexOf(0xED);
    // The kept resources are a copy too, since SetMarker below replaces the very marker they are
    // read from.
    const std::string others = idx >= 0 ? OtherPhotoshopResources(ml.GetMarkerData(idx), ml.GetMarkerLength(idx)) : "";
    // With the IPTC record gone but other resources left, the block still needs its signature. The
    // explicit length of 14 keeps the terminating zero, which OtherPhotoshopResources expects on
    // the next save.
    if (block.empty() && !others.empty()) block = std::string("Photoshop 3.0", 14);
    block += others;
    if (block.empty()) {
      // Neither IPTC nor other resources are left, so the marker goes. A block too large for one
      // segment takes neither branch, and the existing marker remains.
      if (idx >= 0) ml.DeleteMarker(idx);
    } else if (FitsMarker(int64_t(block.size()))) {
      // The segment's 16-bit length counts its own two bytes, which leaves 65533 for the payload;
      // after FitsMarker the cast to uint16_t loses nothing.
      if (idx >= 0) ml.SetMarker(idx, 0xED, block.data(), uint16_t(block.size()));
      else ml.AddMarker(0xED, block.data(), uint16_t(block.size()));
    }
  }
  // EXIF, XMP and annotation blocks share the marker type 0xE1 and are told apart by content only.
  // The search stops after one deletion, because the entries behind it move down and the count
  // changes.
  auto deleteFirstAPP1 = [&ml](bool (*Is)(const char*, int32_t)) {
    for (int32_t i = 0; i < ml.Count(); ++i)
      if (ml.GetMarkerType(i) == 0xE1 && Is(ml.GetMarkerData(i), ml.GetMarkerLength(i))) {
        ml.DeleteMarker(i);
        return;
      }
  };
  // Without EXIF data in the parameters, an EXIF marker already in the list is left as it is.
  if (p.EXIF_HasEXIFData) {
    void* buf = nullptr;
    int32_t len = 0;
    SaveEXIFToBuffer(p, buf, len, true);
    // The old block is removed before the size test, so when the new one does not fit, the file
    // carries no EXIF rather than an outdated one.
    deleteFirstAPP1(&IsEXIFMarkerData);
    if (buf && FitsMarker(len)) ml.AddMarker(0xE1, static_cast<const char*>(buf), uint16_t(len));
    std::free(buf);
  }
  // Unlike EXIF, the old packet goes in any case, so emptying XMP_Info takes the XMP out of the
  // saved file.
  deleteFirstAPP1([](const char* d, int32_t l) { return FindXMPPacket(d, l) != nullptr; });
  if (!p.XMP_Info().empty()) {
    void* buf = nullptr;
    int32_t len = 0;
    BuildXMPAPP1(p, buf, len);
    if (buf && FitsMarker(len)) ml.AddMarker(0xE1, static_cast<const char*>(buf), uint16_t(len));
    std::free(buf);
  }
  // Same rule as for XMP: an empty annotation object removes the stored block.
  deleteFirstAPP1(&IsAnnotBlock);
  if (!p.ImagingAnnot().IsEmpty()) {
    void* buf = nullptr;
    int32_t len = 0;
    p.ImagingAnnot().SaveToBuffer(buf, len);
    if (buf && FitsMarker(len)) ml.AddMarker(0xE1, static_cast<const char*>(buf), uint16_t(len));
    std::free(buf);
  }
  TProgressRec progress = MakeProgress();
  EncodeJPEGStream(Stream, fIEBitmap, p, progress);
  if (WriteHeader) {
    const int64_t end = Stream.GetPosition();
    uint8_t h[kJpegHeaderSize] = {'J', 'F', 'I', 'F', 0, 0, 0, 0, 0, 0, 0, 0};
    // The length counts only the data behind the header. For 70000 bytes (0x11170) the four bytes
    // become 70 11 01 00, the order LoadFromStreamJpeg reads.
    const uint32_t n = uint32_t(end - start - kJpegHeaderSize);
    h[8] = uint8_t(n);
    h[9] = uint8_t(n >> 8);
    h[10] = uint8_t(n >> 16);
    h[11] = uint8_t(n >> 24);
    Stream.SetPosition(start);
    Stream.WriteBuffer(h, kJpegHeaderSize);
    // Back to the end, so that whatever the caller writes next follows the picture instead of
    // overwriting it.
    Stream.SetPosition(end);
  }
}

void TImagingIO::SaveToStreamJpeg(TStream& Stream) {
  if (HandOver([this, &Stream] { SaveToStreamJpeg(Stream); })) return;
  // StreamHeaders decides about the 12-byte header for streams only; SaveToFileJpeg passes false.
  SaveJpegCore(Stream, StreamHeaders);
}

void TImagingIO::SaveToFileJpeg(const std::string& FileName) {
  if (HandOver([this, FileName] { SaveToFileJpeg(FileName); })) return;
  // Tested before the file is created, so without a bitmap nothing appears on disk and the
  // parameters keep their values.
  if (!PrepareWorkingBitmap(0)) {
    TFinishGuard finish(*this);
    fAborting = true;
    return;
  }
  TSaveFile file(FileName);
  // The core is called directly rather than through SaveToStreamJpeg, which keeps StreamHeaders
  // out of files and avoids a second hand-over.
  SaveJpegCore(file.Stream(), false);
  if (fAborting) {
    file.Discard();
  } else if (!file.Commit()) {
    fAborting = true;
    file.RaiseIfWrittenInPlace();
  }
  fParams->FileName = FileName;
  fParams->FileType = ioJPEG;
}

// ---- BMP, ICO, CUR ------------------------------------------------------------------------

bool TImagingIO::LoadFromStreamBMP(TStream& Stream) {
  if (HandOver([this, &Stream] { LoadFromStreamBMP(Stream); })) return true;
  TLoadSteps s;
  s.Read = [this](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>& mask) {
    // The decoder is told how many bytes remain from the current position, not the whole size: 800
    // for a stream of 1000 bytes standing at 200. Transparency comes back in mask, which LoadCore
    // then passes to TakeMask.
    DecodeBMPStream(st, fIEBitmap, st.GetSize() - st.GetPosition(), *fParams, p, false, false, mask,
                    !fParams->BMP_HandleTransparency);
  };
  return LoadCore(Stream, ioBMP, s);
}
bool TImagingIO::LoadFromFileBMP(const std::string& FileName) {
  // Handing over comes before opening, so the file is opened inside the handed-over call and not
  // by the original caller.
  if (HandOver([this, FileName] { LoadFromFileBMP(FileName); })) return true;
  return LoadFile(FileName, &TImagingIO::LoadFromStreamBMP);
}
void TImagingIO::SaveToStreamBMP(TStream& Stream) {
  if (HandOver([this, &Stream] { SaveToStreamBMP(Stream); })) return;
  // Capturing by reference is fine here, since SaveCore runs the closure before it returns.
  SaveCore(Stream, ioBMP, [&](TProgressRec& p) {
    EncodeBMPStream(Stream, fIEBitmap, *fParams, fParams->BMP_HandleTransparency, p);
  });
}
void TImagingIO::SaveToFileBMP(const std::string& FileName) {
  if (HandOver([this, FileName] { SaveToFileBMP(FileName); })) return;
  // No conversion step: the encoder gets the working bitmap in the pixel format it has.
  SaveFileBitmapFirst(FileName, ioBMP, nullptr, [this](TStream& st, TProgressRec& p) {
    EncodeBMPStream(st, fIEBitmap, *fParams, fParams->BMP_HandleTransparency, p);
  });
}

bool TImagingIO::LoadFromStreamICO(TStream& Stream) {
  if (HandOver([this, &Stream] { LoadFromStreamICO(Stream); })) return true;
  TLoadSteps s;
  s.Read = [this](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>& mask) {
    DecodeICOStream(st, fIEBitmap, *fParams, false, p, mask, false, true);
  };
  return LoadCore(Stream, ioICO, s);
}
bool TImagingIO::LoadFromFileICO(const std::string& FileName) {
  if (HandOver([this, FileName] { LoadFromFileICO(FileName); })) return true;
  return LoadFile(FileName, &TImagingIO::LoadFromStreamICO);
}

namespace {
// The leading entries with a positive width (at most 16) and as many bit counts.
void IconEntries(const TIOParamsVals& P, std::vector<TIOICOSize>& Sizes, std::vector<int32_t>& Bits) {
  // The list ends at the first width of zero or less, and entries behind it do not count: widths
  // 32, 16, 0, 48 give two entries. Sizes and bit counts are paired by index, so ICO_BitCount must
  // be at least as long as the leading run of sizes.
  for (size_t i = 0; i < P.ICO_Sizes.size() && P.ICO_Sizes[i].cx > 0; ++i) {
    Sizes.push_back(P.ICO_Sizes[i]);
    Bits.push_back(P.ICO_BitCount[i]);
  }
}
}  // namespace

void TImagingIO::SaveToStreamICO(TStream& Stream) {
  if (HandOver([this, &Stream] { SaveToStreamICO(Stream); })) return;
  SaveCore(Stream, ioICO, [&](TProgressRec& p) {
    // Converted before the entries are encoded, so all icon sizes are made from the same converted
    // bitmap.
    To24Unless(fIEBitmap);
    std::vector<TIOICOSize> sizes;
    std::vector<int32_t> bits;
    IconEntries(*fParams, sizes, bits);
    EncodeICOStream(Stream, fIEBitmap, *fParams, bits, sizes, p);
  });
}
void TImagingIO::SaveToFileICO(const std::string& FileName) {
  if (HandOver([this, FileName] { SaveToFileICO(FileName); })) return;
  // The comma expression drops the result of To24Unless and returns true, so this conversion step
  // cannot stop the save. PXM and WBMP use the same form.
  SaveFileBitmapFirst(
      FileName, ioICO, [this] { return To24Unless(fIEBitmap), true; },
      [this](TStream& st, TProgressRec& p) {
        std::vector<TIOICOSize> sizes;
        std::vector<int32_t> bits;
        IconEntries(*fParams, sizes, bits);
        EncodeICOStream(st, fIEBitmap, *fParams, bits, sizes, p);
      });
}

bool TImagingIO::LoadFromStreamCUR(TStream& Stream) {
  if (HandOver([this, &Stream] { LoadFromStreamCUR(Stream); })) return true;
  TLoadSteps s;
  s.Read = [this](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>& mask) {
    DecodeCURStream(st, fIEBitmap, *fParams, false, p, mask, false);
  };
  return LoadCore(Stream, ioCUR, s);
}
bool TImagingIO::LoadFromFileCUR(const std::string& FileName) {
  if (HandOver([this, FileName] { LoadFromFileCUR(FileName); })) return true;
  return LoadFile(FileName, &TImagingIO::LoadFromStreamCUR);
}

// ---- PNG ----------------------------------------------------------------------------------

bool TImagingIO::LoadFromStreamPNG(TStream& Stream) {
  if (HandOver([this, &Stream] { LoadFromStreamPNG(Stream); })) return true;
  TLoadSteps s;
  s.Read = [this](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>&) {
    DecodePNGStream(st, fIEBitmap, *fParams, false, p);
  };
  const bool ok = LoadCore(Stream, ioPNG, s);
  // Runs whether or not the load succeeded: the background colour is taken from PNG_Background in
  // either case.
  const TRGB bg = fParams->PNG_Background;
  SetBackground(RGBColor(bg.r, bg.g, bg.b));
  return ok;
}
bool TImagingIO::LoadFromFilePNG(const std::string& FileName) {
  if (HandOver([this, FileName] { LoadFromFilePNG(FileName); })) return true;
  // The current background goes into PNG_Background before the load, and the stream loader sets
  // the background from that field afterwards. If nothing changes the field in between, the colour
  // stays as it was.
  const TColor c = Background();
  fParams->PNG_Background = MakeRGB(GetRValue(c), GetGValue(c), GetBValue(c));
  return LoadFile(FileName, &TImagingIO::LoadFromStreamPNG);
}

namespace {
void WritePNG(TStream& Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& P) {
  // The alpha channel is copied into a temporary mask that lives until the encoder returns.
  // Without an alpha channel the pointer stays null and the encoder is given null.
  std::unique_ptr<TIEMask> mask;
  if (Bitmap->HasAlphaChannel()) {
    mask = std::make_unique<TIEMask>();
    Bitmap->AlphaChannelOpt()->CopyToTIEMask(mask.get());
  }
  EncodePNGStream(Stream, Bitmap, Params, mask.get(), P);
}
}  // namespace

void TImagingIO::SaveToStreamPNG(TStream& Stream) {
  if (HandOver([this, &Stream] { SaveToStreamPNG(Stream); })) return;
  SaveCore(Stream, ioPNG, [&](TProgressRec& p) { WritePNG(Stream, fIEBitmap, *fParams, p); });
}
void TImagingIO::SaveToFilePNG(const std::string& FileName) {
  if (HandOver([this, FileName] { SaveToFilePNG(FileName); })) return;
  SaveFileBitmapFirst(FileName, ioPNG, nullptr,
                      [this](TStream& st, TProgressRec& p) { WritePNG(st, fIEBitmap, *fParams, p); });
}

// ---- PXM ----------------------------------------------------------------------------------

bool TImagingIO::LoadFromStreamPXM(TStream& Stream) {
  if (HandOver([this, &Stream] { LoadFromStreamPXM(Stream); })) return true;
  TLoadSteps s;
  // The resolution may still be adjusted, but it is not passed on to the view.
  s.SyncView = false;
  s.Read = [this](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>& mask) {
    DecodePXMStream(st, fIEBitmap, *fParams, p, false, &mask);
  };
  return LoadCore(Stream, ioPXM, s);
}
bool TImagingIO::LoadFromFilePXM(const std::string& FileName) {
  if (HandOver([this, FileName] { LoadFromFilePXM(FileName); })) return true;
  return LoadFile(FileName, &TImagingIO::LoadFromStreamPXM);
}
void TImagingIO::SaveToStreamPXM(TStream& Stream) {
  if (HandOver([this, &Stream] { SaveToStreamPXM(Stream); })) return;
  SaveCore(Stream, ioPXM, [&](TProgressRec& p) {
    To24Unless(fIEBitmap);
    EncodePXMStream(Stream, fIEBitmap, *fParams, p);
  });
}
void TImagingIO::SaveToFilePXM(const std::string& FileName) {
  if (HandOver([this, FileName] { SaveToFilePXM(FileName); })) return;
  // Here a 48-bit bitmap is exempt from the conversion, and the conversion is done before the file
  // is made.
  SaveFileBitmapFirst(
      FileName, ioPXM, [this] { return To24Unless(fIEBitmap, ie48RGB), true; },
      [this](TStream& st, TProgressRec& p) { EncodePXMStream(st, fIEBitmap, *fParams, p); });
}

// ---- JPEG 2000 ----------------------------------------------------------------------------

bool TImagingIO::LoadFromStreamJP2(TStream& Stream) {
  if (HandOver([this, &Stream] { LoadFromStreamJP2(Stream); })) return true;
  TLoadSteps s;
  s.TypeAlways = true;
  s.Read = [this](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>&) {
    // The J2K loader makes this same decoder call; the two differ only in the type they record.
    DecodeJ2KStream(st, fIEBitmap, *fParams, p, false);
  };
  return LoadCore(Stream, ioJP2, s);
}
bool TImagingIO::LoadFromFileJP2(const std::string& FileName) {
  if (HandOver([this, FileName] { LoadFromFileJP2(FileName); })) return true;
  return LoadFile(FileName, &TImagingIO::LoadFromStreamJP2);
}
bool TImagingIO::LoadFromStreamJ2K(TStream& Stream) {
  if (HandOver([this, &Stream] { LoadFromStreamJ2K(Stream); })) return true;
  TLoadSteps s;
  s.TypeAlways = true;
  s.Read = [this](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>&) {
    DecodeJ2KStream(st, fIEBitmap, *fParams, p, false);
  };
  return LoadCore(Stream, ioJ2K, s);
}
bool TImagingIO::LoadFromFileJ2K(const std::string& FileName) {
  if (HandOver([this, FileName] { LoadFromFileJ2K(FileName); })) return true;
  return LoadFile(FileName, &TImagingIO::LoadFromStreamJ2K);
}

namespace {
// The pixel formats the JPEG 2000 savers let through to the encoder; other savers ask
// PrepareWorkingBitmap for no particular format by passing 0.
constexpr TIEPixelFormatSet kJ2KFormats = IEPF(ie1g) | IEPF(ie8g) | IEPF(ie16g) | IEPF(ie24RGB);
}

void TImagingIO::SaveToStreamJP2(TStream& Stream) {
  if (HandOver([this, &Stream] { SaveToStreamJP2(Stream); })) return;
  SaveCore(Stream, ioJP2, [&](TProgressRec& p) {
    // SaveCore has already prepared the bitmap without a format demand; this second call adds one.
    // A refusal is reported through the progress record, so that SaveFileFirst sees the abort and
    // discards the file.
    if (!PrepareWorkingBitmap(kJ2KFormats)) return p.SetAborting();
    EncodeJ2KStream(Stream, fIEBitmap, *fParams, p, 0);
  });
}
void TImagingIO::SaveToFileJP2(const std::string& FileName) {
  if (HandOver([this, FileName] { SaveToFileJP2(FileName); })) return;
  SaveFileFirst(FileName, ioJP2, &TImagingIO::SaveToStreamJP2);
}
void TImagingIO::SaveToStreamJ2K(TStream& Stream) {
  if (HandOver([this, &Stream] { SaveToStreamJ2K(Stream); })) return;
  SaveCore(Stream, ioJ2K, [&](TProgressRec& p) {
    if (!PrepareWorkingBitmap(kJ2KFormats)) return p.SetAborting();
    // The last argument is what separates the two savers at the encoder: 1 here, 0 for JP2.
    EncodeJ2KStream(Stream, fIEBitmap, *fParams, p, 1);
  });
}
void TImagingIO::SaveToFileJ2K(const std::string& FileName) {
  if (HandOver([this, FileName] { SaveToFileJ2K(FileName); })) return;
  SaveFileFirst(FileName, ioJ2K, &TImagingIO::SaveToStreamJ2K);
}

// ---- WBMP ---------------------------------------------------------------------------------

bool TImagingIO::LoadFromStreamWBMP(TStream& Stream) {
  if (HandOver([this, &Stream] { LoadFromStreamWBMP(Stream); })) return true;
  TLoadSteps s;
  // A WBMP load neither adjusts the resolution nor passes it to the view; the default resolution
  // is still applied.
  s.Adjust = s.SyncView = false;
  s.Read = [this](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>&) {
    DecodeWBMPStream(st, fIEBitmap, *fParams, p, false);
  };
  return LoadCore(Stream, ioWBMP, s);
}
bool TImagingIO::LoadFromFileWBMP(const std::string& FileName) {
  if (HandOver([this, FileName] { LoadFromFileWBMP(FileName); })) return true;
  return LoadFile(FileName, &TImagingIO::LoadFromStreamWBMP);
}
void TImagingIO::SaveToStreamWBMP(TStream& Stream) {
  if (HandOver([this, &Stream] { SaveToStreamWBMP(Stream); })) return;
  SaveCore(Stream, ioWBMP, [&](TProgressRec& p) {
    To24Unless(fIEBitmap);
    EncodeWBMPStream(Stream, fIEBitmap, *fParams, p);
  });
}
void TImagingIO::SaveToFileWBMP(const std::string& FileName) {
  if (HandOver([this, FileName] { SaveToFileWBMP(FileName); })) return;
  SaveFileBitmapFirst(
      FileName, ioWBMP, [this] { return To24Unless(fIEBitmap), true; },
      [this](TStream& st, TProgressRec& p) { EncodeWBMPStream(st, fIEBitmap, *fParams, p); });
}

// ---- PostScript ---------------------------------------------------------------------------

void TImagingIO::SaveToStreamPS(TStream& Stream) {
  if (HandOver([this, &Stream] { SaveToStreamPS(Stream); })) return;
  // Writes a complete document in one call. Documents of several pages use CreatePSFile, then
  // SaveToPS once for each page, then ClosePSFile.
  SaveCore(Stream, ioPS, [&](TProgressRec& p) {
    To24Unless(fIEBitmap);
    SavePSStream(Stream, fIEBitmap, *fParams, p);
  });
}
void TImagingIO::SaveToFilePS(const std::string& FileName) {
  if (HandOver([this, FileName] { SaveToFilePS(FileName); })) return;
  SaveFileFirst(FileName, ioPS, &TImagingIO::SaveToStreamPS);
}

void TImagingIO::CreatePSFile(const std::string& FileName) {
  fAborting = false;
  // A document still open is finished first. The flag was cleared before this call, so if the
  // earlier document could not be completed, fAborting stays set.
  ClosePSFile();
  // The document is written beside FileName and replaces it only when closed complete.
  fPS_stream = std::make_unique<TSaveFile>(FileName);
  try {
    fPS_handle = WritePSHeader(fPS_stream->Stream(), *fParams);
  } catch (...) {
    // DropPSFile always leaves by an exception, so creation never continues without a header.
    DropPSFile();
  }
}

void TImagingIO::SaveToPS() {
  // Without an open document or a working bitmap the call does nothing, and fAborting keeps its
  // old value.
  if (!fPS_handle || !fPS_stream || !PrepareWorkingBitmap(0)) return;
  To24Unless(fIEBitmap);
  fAborting = false;
  TProgressRec p = MakeProgress();
  try {
    AddPSPage(*fPS_handle, fPS_stream->Stream(), fIEBitmap, *fParams, p);
  } catch (...) {
    // One failed page gives up the whole document. Later calls then find no handle and do nothing
    // until CreatePSFile starts a new one.
    DropPSFile();
  }
}

void TImagingIO::DropPSFile() {
  // A document that cannot be completed is dropped: the old file stays, nothing is left
  // beside it, and a failed write is reported with its cause.
  std::unique_ptr<TSaveFile> file = std::move(fPS_stream);
  // Both members are empty before anything is raised, so a later ClosePSFile finds no document to
  // commit.
  fPS_handle.reset();
  fAborting = true;
  if (const int e = file->WriteError()) file->RaiseError(e);
  // Passes on the exception being handled. This works only while a catch block is active, so
  // DropPSFile may be called from nowhere else; without a current exception, a bare throw ends the
  // program.
  throw;
}

void TImagingIO::ClosePSFile() {
  // With nothing open, closing does no harm and leaves fAborting alone, so it can be called
  // repeatedly.
  if (!fPS_stream) {
    fPS_handle.reset();
    return;
  }
  // Taken out of the member first, so the document counts as closed however the steps below end.
  std::unique_ptr<TSaveFile> file = std::move(fPS_stream);
  bool complete = false;
  if (fPS_handle) {
    try {
      WritePSTrailer(fPS_handle, file->Stream());
      // Reached only when the trailer was written without an exception; otherwise Commit below is
      // not even tried.
      complete = true;
    } catch (...) {
      // A trailer that cannot be written leaves the old file in place (the destructor
      // closes documents too and must not raise).
    }
  }
  fPS_handle.reset();
  // A document whose pages or trailer could not all be written never replaces the file.
  if (!complete || !file->Commit()) {
    fAborting = true;
    file->RaiseIfWrittenInPlace();
  }
}

// ---- raw pixel dumps ----------------------------------------------------------------------

bool TImagingIO::LoadFromStreamBMPRAW(TStream& Stream) {
  if (HandOver([this, &Stream] { LoadFromStreamBMPRAW(Stream); })) return true;
  TLoadSteps s;
  // Raw dumps skip all three resolution steps: no default, no adjustment, nothing passed to the
  // view.
  s.DefaultDPI = s.Adjust = s.SyncView = false;
  s.Read = [this](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>&) {
    DecodeRawPixelStream(st, fIEBitmap, *fParams, p);
  };
  return LoadCore(Stream, ioBMPRAW, s);
}
bool TImagingIO::LoadFromFileBMPRAW(const std::string& FileName) {
  // An empty name is turned away before the hand-over, so the caller gets false at once and
  // fAborting is not touched.
  if (FileName.empty()) return false;
  if (HandOver([this, FileName] { LoadFromFileBMPRAW(FileName); })) return true;
  return LoadFile(FileName, &TImagingIO::LoadFromStreamBMPRAW);
}
void TImagingIO::SaveToStreamBMPRAW(TStream& Stream) {
  if (HandOver([this, &Stream] { SaveToStreamBMPRAW(Stream); })) return;
  // The pixels go out in the bitmap's present format, with no conversion beforehand.
  SaveCore(Stream, ioBMPRAW, [&](TProgressRec& p) { EncodeRawPixelStream(Stream, fIEBitmap, *fParams, p); });
}
void TImagingIO::SaveToFileBMPRAW(const std::string& FileName) {
  if (FileName.empty()) return;
  if (HandOver([this, FileName] { SaveToFileBMPRAW(FileName); })) return;
  SaveFileFirst(FileName, ioBMPRAW, &TImagingIO::SaveToStreamBMPRAW);
}

// ---- PSD ----------------------------------------------------------------------------------

namespace {
// The single layer's transparency placed at the layer's position on the canvas.
void AlphaFromLayer(TIEBitmap* Bitmap, TIELayer* Layer) {
  TIEBitmap* src = Layer->Bitmap;
  if (!src || !src->HasAlphaChannel()) return;
  // Works on a copy, so the layer's own alpha channel keeps its size.
  TIEBitmap alpha(src->AlphaChannelOpt());
  if (alpha.Width() != Bitmap->Width() || alpha.Height() != Bitmap->Height()) {
    // The first resize adds the offset at the left and top, the second brings the result to canvas
    // size from the upper left corner. A 50x40 layer at (10, 5) on a 100x80 canvas goes to 60x45,
    // then to 100x80, with its alpha starting at (10, 5). Negative positions count as 0.
    const int32_t px = std::max(0, Layer->PosX), py = std::max(0, Layer->PosY);
    alpha.Resize(alpha.Width() + px, alpha.Height() + py, 0, 255, iehRight, ievBottom);
    alpha.Resize(Bitmap->Width(), Bitmap->Height(), 0, 255, iehLeft, ievTop);
  }
  Bitmap->AlphaChannel()->Assign(&alpha);
}
}  // namespace

bool TImagingIO::LoadFromStreamPSD(TStream& Stream) {
  if (HandOver([this, &Stream] { LoadFromStreamPSD(Stream); })) return true;
  TLoadSteps s;
  s.Read = [this](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>&) {
    // These layers belong to this closure until TakeReaderLayers takes them over.
    std::vector<TIELayer*> layers;
    // With an attached layered view the file's layers become the view's.
    auto* view = fParams->PSD_LoadLayers ? dynamic_cast<::TImagingView*>(fImagingView) : nullptr;
    try {
      // view is null when layers are not wanted or when the attached object is not a TImagingView;
      // the layers then serve at most to supply the alpha channel.
      if (view && fParams->PSD_ReplaceLayers) {
        view->BeginReaderLayers(true);
        // Clearing the list may have freed the bitmap this load was about to fill.
        if (TIEBitmap* b = view->IEBitmap()) fIEBitmap = b;
      }
      DecodePSDStream(st, fIEBitmap, *fParams, p, fParams->PSD_LoadLayers, &layers);
      if (view && !layers.empty()) {
        view->TakeReaderLayers(layers, fParams->PSD_ReplaceLayers, fParams->Width, fParams->Height);
        // Taking the layers over may change the view's current bitmap, and LoadCore goes on to use
        // fIEBitmap for the mask and later steps.
        if (TIEBitmap* b = view->IEBitmap()) fIEBitmap = b;
      } else if (layers.size() == 1 && !fParams->GetThumbnail()) {
        // For a file with a single layer and no layered view, the layer's transparency becomes
        // that of the picture; thumbnails are left out.
        AlphaFromLayer(fIEBitmap, layers[0]);
      }
    } catch (...) {
      for (TIELayer* l : layers) delete l;
      throw;
    }
    // Whatever is still in the list is deleted, here and in the handler above. A layer the view
    // keeps must therefore be out of the list when TakeReaderLayers returns, or the view would
    // hold a freed pointer.
    for (TIELayer* l : layers) delete l;
  };
  return LoadCore(Stream, ioPSD, s);
}
bool TImagingIO::LoadFromFilePSD(const std::string& FileName) {
  if (HandOver([this, FileName] { LoadFromFilePSD(FileName); })) return true;
  return LoadFile(FileName, &TImagingIO::LoadFromStreamPSD);
}
void TImagingIO::SaveToStreamPSD(TStream& Stream) {
  if (HandOver([this, &Stream] { SaveToStreamPSD(Stream); })) return;
  SaveCore(Stream, ioPSD, [&](TProgressRec& p) {
    std::vector<TIELayer*> layers;
    auto* view = dynamic_cast<::TImagingView*>(fImagingView);
    // Without a layered view the list stays empty and the working bitmap alone is encoded.
    if (!view) return EncodePSDStream(Stream, *fParams, p, fIEBitmap, layers);
    // A layered view: its layers, and the composite they make together.
    TIEBitmap merged;
    view->LayersDrawTo(&merged);
    // The composite takes the pixel format of layer 0, or 24-bit RGB if that layer has no bitmap.
    // A format of ienull leaves the composite as it was drawn.
    const TIEPixelFormat pf = view->LayerAt(0)->Bitmap ? view->LayerAt(0)->Bitmap->PixelFormat() : ie24RGB;
    if (pf != ienull && pf != merged.PixelFormat()) merged.SetPixelFormat(pf);
    // The pointers are only borrowed from the view, so unlike in the loader they are not deleted
    // here.
    for (int32_t i = 0; i < view->LayersCount(); ++i) layers.push_back(view->LayerAt(i));
    EncodePSDStream(Stream, *fParams, p, &merged, layers);
  });
}
void TImagingIO::SaveToFilePSD(const std::string& FileName) {
  if (HandOver([this, FileName] { SaveToFilePSD(FileName); })) return;
  // Set before saving because the encoder is given these parameters. The flag keeps its value
  // afterwards, so a later save to a stream uses it as it stands.
  fParams->PSD_LargeDocumentFormat = IsFileExtInList(FileName, "*.psb");
  SaveFileFirst(FileName, ioPSD, &TImagingIO::SaveToStreamPSD);
}

// ---- metadata injection -------------------------------------------------------------------

bool TImagingIO::InjectJpegIPTCStream(TStream& InputStream, TStream& OutputStream) {
  // Works from stream to stream on the stored JPEG, without the working bitmap. fAborting is not
  // reset here; the file variants do that before calling.
  TProgressRec p = MakeProgress();
  return InjectIPTCIntoJpeg(InputStream, OutputStream, fParams->IPTC_Info(), p);
}

bool TImagingIO::InjectJpegEXIFStream(TStream& InputStream, TStream& OutputStream) {
  TProgressRec p = MakeProgress();
  return InjectEXIFIntoJpeg(InputStream, OutputStream, *fParams, p);
}

namespace {
template <class F>
bool InjectFile(const std::string& FileName, F&& Copy) {
  // The file is read whole into memory and its handle closed by the inner block, because the
  // result is saved under the same name.
  TMemoryStream in;
  {
    TIEWideFileStream f(FileName, fmOpenRead | fmShareDenyWrite);
    in.CopyFrom(f, 0);
  }
  in.SetPosition(0);
  TMemoryStream out;
  // The output starts at the input's size, as the result is usually close to it.
  out.SetSize(in.GetSize());
  out.SetPosition(0);
  // Returns before TSaveFile exists, so a failed injection leaves the file as it was.
  if (!Copy(in, out)) return false;
  // Cuts off the unused rest: with 10000 bytes reserved and 9000 written, 1000 stray bytes would
  // otherwise end up in the file. Copy must leave the position at the end of its output.
  out.SetSize(out.GetPosition());
  TSaveFile file(FileName);
  out.SetPosition(0);
  file.Stream().CopyFrom(out, 0);
  if (file.Commit()) return true;
  file.RaiseIfWrittenInPlace();
  return false;
}
}  // namespace

bool TImagingIO::InjectJpegIPTC(const std::string& FileName) {
  // Runs in the caller's own call, without HandOver, so the returned value is the real outcome.
  TFinishGuard finish(*this);
  fAborting = false;
  return InjectFile(FileName, [this](TStream& i, TStream& o) { return InjectJpegIPTCStream(i, o); });
}

bool TImagingIO::InjectJpegEXIF(const std::string& FileName) {
  TFinishGuard finish(*this);
  fAborting = false;
  return InjectFile(FileName, [this](TStream& i, TStream& o) { return InjectJpegEXIFStream(i, o); });
}

// ---- camera RAW ---------------------------------------------------------------------------

bool TImagingIO::LoadFromStreamRAW(TStream& Stream) {
  if (HandOver([this, &Stream] { LoadFromStreamRAW(Stream); })) return true;
  TLoadSteps s;
  const int32_t owner = FileTypeFromExtension("raw");
  if (owner != ioRAW) {
    // A format registered from outside owns the extension: its reader takes the stream.
    const TIEFileFormatInfo* info = FindFileFormatByType(owner);
    if (!info || !info->ReadFunction) {
      // LoadCore is not reached on this path, so the guard and the flag it would have set are
      // supplied here.
      TFinishGuard finish(*this);
      fAborting = true;
      return false;
    }
    s.Read = [this, info](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>&) {
      info->ReadFunction(st, fIEBitmap, fParams.get(), p, false);
    };
    // The type recorded is that of the registered format, not ioRAW, while the other steps are the
    // same as for the built-in reader.
    return LoadCore(Stream, owner, s);
  }
  s.Read = [this](TStream& st, TProgressRec& p, std::unique_ptr<TIEMask>&) {
    DecodeRAWStream(st, fIEBitmap, *fParams, p, false);
  };
  return LoadCore(Stream, ioRAW, s);
}

bool TImagingIO::LoadFromFileRAW(const std::string& FileName) {
  if (HandOver([this, FileName] { LoadFromFileRAW(FileName); })) return true;
  return LoadFile(FileName, &TImagingIO::LoadFromStreamRAW);
}

bool TImagingIO::LoadJpegFromFileCRW(const std::string& FileName) {
  if (FileName.empty()) return false;
  // Follows the order of LoadCore by hand, without HandOver and without the resolution steps.
  TFinishGuard finish(*this);
  TIEWideFileStream file(FileName, fmOpenRead | fmShareDenyWrite);
  fAborting = false;
  if (PrepareWorkingBitmap(0)) {
    fParams->ResetInfo();
    fIEBitmap->RemoveAlphaChannel(false, 0xFFFFFF);
    // A file without a readable preview is a failed load, not the old picture.
    if (!ExtractCRWPreview(fIEBitmap, file)) fAborting = true;
    // Name and type are recorded and the display updated even when no preview was found; the
    // return value alone tells the two cases apart.
    fParams->FileName = FileName;
    fParams->FileType = ioRAW;
    Update();
  }
  return !fAborting;
}
