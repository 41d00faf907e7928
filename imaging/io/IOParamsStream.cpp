// The parameter object as a versioned record: SaveToStream / LoadFromStream and the file
// forms. Little-endian; every reader check happens before the bytes are taken, so a damaged
// record never allocates more than what is left in the stream.
#include <atomic>
#include <cstring>
#include <memory>

#include "framework/EncodingTools.h"
#include "framework/SaveFile.h"
#include "framework/SysUtils.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/tiff/IETIFFWriter.h"
#include "imaging/io/tiff/tifffilt.h"

using namespace EncodingTools;

namespace {

// Stores the parameter object as one flat sequence of fields behind a version number and reads
// such records of this and older layouts back. SaveToStream always writes the full layout of this
// version, while LoadFromStream walks the same order and asks of each later addition whether the
// record's version already had it. Helper classes fix how numbers, text, lists and blocks look,
// and the EXIF tags travel as a small TIFF handled by two exchangeable functions. A field changed
// on one side must change on the other, under a higher version.
constexpr int32_t kStreamVersion = 52;

// The EXIF block: the parameters as the tags of an image-less TIFF.
void WriteParamsTIFF(TStream& Stream, TIOParamsVals& Params) {
  // The codec takes a progress record with an abort flag. This flag is local and starts false, so
  // no caller can reach it to stop the encoding.
  TProgressRec progress;
  std::atomic<bool> aborting{false};
  progress.Aborting = &aborting;
  EncodeTIFFStream(Stream, false, nullptr, Params, progress);
}

// The parameters of the block's first directory. A block that is no TIFF sets nothing.
void ReadParamsTIFF(TStream& Stream, TIOParamsVals& Params) {
  TProgressRec progress;
  std::atomic<bool> aborting{false};
  progress.Aborting = &aborting;
  // The page count and the alpha mask are outputs the call requires but nothing here reads. What
  // matters is what the decoder puts into Params.
  int32_t pages = 0;
  std::unique_ptr<TIEMask> alpha;
  DecodeTIFFStream(nullptr, Stream, pages, Params, progress, true, alpha, false, true, false, false, nullptr);
}

// One pair for the whole process, used by every parameter object. Either may be empty: without a
// writer the block is stored with length 0, without a reader its bytes are passed over.
TIEParamsTIFFWriter gParamsTIFFWriter = WriteParamsTIFF;
TIEParamsTIFFReader gParamsTIFFReader = ReadParamsTIFF;

// Puts single values at the stream's current position. It keeps no buffer, so objects that write
// to the same stream themselves, such as the marker list, can come between its calls without a
// flush.
class TRecordWriter {
 public:
  explicit TRecordWriter(TStream& s) : fS(s) {}
  // The bytes go out as they lie in memory, so the little-endian layout comes from running on a
  // little-endian machine. Dbl does the same with eight bytes.
  void I32(int32_t v) { fS.WriteBuffer(&v, 4); }
  void Byte(uint8_t v) { fS.WriteBuffer(&v, 1); }
  void Bool(bool v) { Byte(v ? 1 : 0); }
  void Dbl(double v) { fS.WriteBuffer(&v, 8); }
  void Rgb(const TRGB& c) {
    // Blue goes first, whatever the member order of TRGB: r=255, g=0, b=0 is stored as 0, 0, 255.
    const uint8_t b[3] = {c.b, c.g, c.r};
    fS.WriteBuffer(b, 3);
  }
  // Bytes as they are (the ANSI fields already hold Windows-1252).
  void AStr(const std::string& s) { Bytes(s.data(), s.size()); }
  void Bytes(const void* p, size_t n) {
    // The byte count is written even when there is no data, because the reader takes a count in
    // any case. With n 0 nothing is read through p.
    I32(int32_t(n));
    if (n) fS.WriteBuffer(p, int64_t(n));
  }
  void WStr(const std::string& utf8) {
    // The count is in UTF-16 units, not bytes: "AB" becomes 4 bytes and gets the count 2. A
    // character that needs a surrogate pair counts as 2.
    const std::string le = UTF8ToUTF16LE(utf8);
    I32(int32_t(le.size() / 2));
    if (!le.empty()) fS.WriteBuffer(le.data(), int64_t(le.size()));
  }
  void List(TStringList& l) {
    // An item count, then each item with its own length, so even an empty item takes 4 bytes. The
    // reader's List relies on that minimum.
    I32(l.Count());
    for (int32_t i = 0; i < l.Count(); ++i) AStr(UTF8ToWindows1252(l.Get(i)));
  }
  TStream& S() { return fS; }

 private:
  TStream& fS;
};

// The counterpart of TRecordWriter, call for call. It reads nothing ahead, so nested objects can
// load themselves from the same stream between its calls.
class TRecordReader {
 public:
  explicit TRecordReader(TStream& s) : fS(s) {}
  [[noreturn]] static void Fail() { throw EReadError(RTLConsts::SReadError); }
  int64_t Left() { return fS.GetSize() - fS.GetPosition(); }
  // Count units of UnitSize bytes must still be there.
  void Need(int64_t Count, int64_t UnitSize) {
    // Dividing what is left, instead of multiplying Count, cannot overflow. With 7 bytes left and
    // units of 2 the limit is 3, so a count of 3 passes and 4 fails. A negative count is refused
    // before it could become a huge size_t. UnitSize must not be 0.
    if (Count < 0 || Count > Left() / UnitSize) Fail();
  }
  int32_t I32() {
    int32_t v;
    fS.ReadBuffer(&v, 4);
    return v;
  }
  uint8_t Byte() {
    uint8_t v;
    fS.ReadBuffer(&v, 1);
    return v;
  }
  bool Bool() { return Byte() != 0; }
  template <typename E>
  E Enum() {
    // Enums are stored as one byte, so their numeric values belong to the format: reordering an
    // enum changes the meaning of records already written.
    return E(Byte());
  }
  double Dbl() {
    double v;
    fS.ReadBuffer(&v, 8);
    return v;
  }
  TRGB Rgb() {
    uint8_t b[3];
    fS.ReadBuffer(b, 3);
    TRGB c;
    c.b = b[0];
    c.g = b[1];
    c.r = b[2];
    return c;
  }
  std::string AStr() {
    // The text keeps its stored encoding. The caller converts where the member holds UTF-8, as for
    // FileName; the TIFF names are kept as read.
    const int32_t n = I32();
    Need(n, 1);
    std::string s(size_t(n), '\0');
    if (n) fS.ReadBuffer(s.data(), n);
    return s;
  }
  TIEArrayOfByte Bytes() {
    const int32_t n = I32();
    Need(n, 1);
    TIEArrayOfByte a; a.resize(size_t(n));
    if (n) fS.ReadBuffer(a.data(), n);
    return a;
  }
  std::string WStr() {
    const int32_t n = I32();
    Need(n, 2);
    std::string le(size_t(n) * 2, '\0');
    if (n) fS.ReadBuffer(le.data(), int64_t(n) * 2);
    return UTF16LEToUTF8(le);
  }
  void List(TStringList& l) {
    const int32_t n = I32();
    Need(n, 4);  // every item has at least its length
    // Cleared only after the count has passed, so a refused count leaves the old items. Each
    // item's own length is then checked by AStr.
    l.Clear();
    for (int32_t i = 0; i < n; ++i) l.Add(Windows1252ToUTF8(AStr()));
  }
  // The int32 length at the position must fit in what follows; the position is kept.
  void CheckLengthPrefixed() {
    // The length is read only to be judged. The stream then moves back, because the object loading
    // next reads the prefix itself.
    const int64_t at = fS.GetPosition();
    const int32_t n = I32();
    Need(n, 1);
    fS.SetPosition(at);
  }
  TStream& S() { return fS; }

 private:
  TStream& fS;
};

void WriteICC(TRecordWriter& w, TIEICC& icc) { icc.SaveToStream(w.S(), false); }

void ReadICC(TRecordReader& r, TIEICC& icc) {
  // The profile's loader gets the bare stream and not this reader, so the length has to be checked
  // before the call.
  r.CheckLengthPrefixed();
  icc.LoadFromStream(r.S(), false);
}

// The built-in sRGB profile has no stored bytes (the colour engine makes it when first
// used), so it is written with length 0; an empty output profile reads back as sRGB, the
// output profile's own default.
void ReadOutputICC(TRecordReader& r, TIEICC& icc) {
  ReadICC(r, icc);
  // Only the output profile gets this replacement. The input and default profiles go through
  // ReadICC alone.
  if (icc.RawLength() == 0) icc.Assign_sRGBProfile();
}

}  // namespace

// Takes effect with the next save or load of any object. Empty functions are accepted, since both
// callers test before the call. No lock guards the pair, so swap it while no other thread saves or
// loads.
void IESetParamsTIFFCodec(TIEParamsTIFFWriter Writer, TIEParamsTIFFReader Reader) {
  gParamsTIFFWriter = Writer;
  gParamsTIFFReader = Reader;
}

// Writes the fields without names or tags, so a field's place is its only identity. The LZW
// function members are not part of the record and keep their values on loading.
void TIOParamsVals::SaveToStream(TStream& Stream) {
  TRecordWriter w(Stream);
  // LoadFromStream has no test for 52, so records of versions 51 and 52 are read alike.
  w.I32(kStreamVersion);
  w.WStr(fDict->Dump());
  {
    // The TIFF is built in memory first, because its length has to stand in front of its bytes.
    TMemoryStream tiff;
    if (gParamsTIFFWriter) gParamsTIFFWriter(tiff, *this);
    w.Bytes(tiff.Memory(), size_t(tiff.GetSize()));
  }
  w.AStr(UTF8ToWindows1252(FileName));
  w.I32(FileType);
  w.I32(BitsPerSample);
  w.I32(SamplesPerPixel);
  w.I32(Width);
  w.I32(Height);
  w.I32(fDpiX);
  w.I32(fDpiY);
  w.I32(ColorMapCount());
  for (const TRGB& c : fColorMap) w.Rgb(c);
  w.I32(fImageIndex);
  w.I32(fImageCount);
  w.Bool(fGetThumbnail);
  w.Bool(fEnableAdjustOrientation);
  w.Bool(IsResource);
  w.Byte(TIFF_Compression);
  w.I32(fTIFF_ImageIndex);
  w.Byte(TIFF_PhotometInterpret);
  w.I32(TIFF_PlanarConf);
  w.I32(TIFF_NewSubfileType);
  w.I32(TIFF_XPos);
  w.I32(TIFF_YPos);
  w.AStr(TIFF_DocumentName);
  w.AStr(TIFF_ImageDescription);
  w.AStr(TIFF_PageName);
  w.I32(TIFF_PageNumber);
  w.I32(TIFF_PageCount);
  w.I32(fTIFF_ImageCount);
  w.I32(fTIFF_Orientation);
  w.I32(TIFF_JPEGQuality);
  w.Byte(TIFF_JPEGColorSpace);
  w.I32(TIFF_FillOrder);
  w.I32(TIFF_ZIPCompression);
  w.I32(TIFF_SubIndex);
  w.Byte(TIFF_ByteOrder);
  w.I32(TIFF_GetTile);
  w.I32(TIFF_StripCount);
  w.Bool(TIFF_BigTIFF);
  w.Bytes(TIFF_PhotoshopImageResources.data(), TIFF_PhotoshopImageResources.size());
  w.Bytes(TIFF_PhotoshopImageSourceData.data(), TIFF_PhotoshopImageSourceData.size());
  w.AStr(GIF_Version);
  w.I32(fGIF_ImageIndex);
  w.I32(GIF_XPos);
  w.I32(GIF_YPos);
  w.I32(GIF_DelayTime);
  w.Bool(GIF_FlagTranspColor);
  w.Rgb(GIF_TranspColor);
  w.Bool(GIF_Interlaced);
  w.I32(GIF_WinWidth);
  w.I32(GIF_WinHeight);
  w.Rgb(GIF_Background);
  w.I32(GIF_Ratio);
  w.I32(fGIF_ImageCount);
  w.List(*fGIF_Comments);
  w.Byte(GIF_Action);
  w.Bool(GIF_RAWLoad);
  w.Byte(JPEG_ColorSpace);
  w.I32(JPEG_Quality);
  w.Byte(JPEG_DCTMethod);
  w.Bool(JPEG_OptimalHuffman);
  w.I32(JPEG_Smooth);
  w.Bool(JPEG_Progressive);
  w.Byte(JPEG_Scale);
  fJPEG_MarkerList->SaveToStream(Stream);
  w.I32(OriginalWidth);
  w.I32(OriginalHeight);
  w.Bool(JPEG_EnableAdjustOrientation);
  w.Bool(fJPEG_GetExifThumbnail);
  w.Byte(JPEG_CromaSubsampling);
  w.Byte(J2000_ColorSpace);
  w.Dbl(J2000_Rate);
  w.Byte(J2000_ScalableBy);
  w.I32(PCX_Version);
  w.Byte(PCX_Compression);
  w.Byte(BMP_Version);
  w.Byte(BMP_Compression);
  w.Bool(BMP_HandleTransparency);
  w.I32(fICO_ImageIndex);
  w.Rgb(ICO_Background);
  // No count is stored for the icon sizes and bit depths. The array lengths are therefore part of
  // the format, and changing them would shift all fields that follow.
  for (const TIOICOSize& z : ICO_Sizes) {
    w.I32(z.cx);
    w.I32(z.cy);
  }
  for (int32_t b : ICO_BitCount) w.I32(b);
  w.I32(fCUR_ImageIndex);
  w.I32(CUR_XHotSpot);
  w.I32(CUR_YHotSpot);
  w.Rgb(CUR_Background);
  w.Bool(PNG_Interlaced);
  w.Rgb(PNG_Background);
  w.Byte(PNG_Filter);
  w.I32(PNG_Compression);
  w.List(*fPNG_TextKeys);
  w.List(*fPNG_TextValues);
  w.Bool(PSD_LoadLayers);
  w.Bool(PSD_ReplaceLayers);
  w.Bool(PSD_HasPremultipliedAlpha);
  w.Bool(PSD_LargeDocumentFormat);
  w.AStr(PSD_SelectLayer);
  w.Dbl(HDP_ImageQuality);
  w.Bool(HDP_Lossless);
  w.I32(TGA_XPos);
  w.I32(TGA_YPos);
  w.Bool(TGA_Compressed);
  w.AStr(TGA_Descriptor);
  w.AStr(TGA_Author);
  w.Dbl(TGA_Date);
  w.AStr(TGA_ImageName);
  w.Rgb(TGA_Background);
  w.Dbl(TGA_AspectRatio);
  w.Dbl(TGA_Gamma);
  w.Bool(TGA_GrayLevel);
  fIPTC_Info->SaveToStream(Stream);
  w.List(*fPXM_Comments);
  w.I32(fAVI_FrameCount);
  w.Dbl(AVI_FrameDelayTime);
  w.I32(PS_PaperWidth);
  w.I32(PS_PaperHeight);
  w.Byte(PS_Compression);
  w.AStr(PS_Title);
  w.I32(PDF_PaperWidth);
  w.I32(PDF_PaperHeight);
  w.Byte(PDF_Compression);
  w.AStr(PDF_Title);
  w.AStr(PDF_Author);
  w.AStr(PDF_Subject);
  w.AStr(PDF_Keywords);
  w.AStr(PDF_Creator);
  w.AStr(PDF_Producer);
  w.I32(fDCX_ImageIndex);
  {
    // Taken from the memory block and its full size, so the stream's current position plays no
    // part.
    TMemoryStream& a = fImagingAnnot->Data();
    w.Bytes(a.Memory(), size_t(a.GetSize()));
  }
  // Fetched through the accessors: a profile that did not exist is created here.
  WriteICC(w, InputICCProfile());
  WriteICC(w, OutputICCProfile());
  WriteICC(w, DefaultICCProfile());
  w.Bool(RAW_HalfSize);
  w.Dbl(RAW_Gamma);
  w.Dbl(RAW_Bright);
  w.Dbl(RAW_RedScale);
  w.Dbl(RAW_BlueScale);
  w.Bool(RAW_QuickInterpolate);
  w.Bool(RAW_UseAutoWB);
  w.Bool(RAW_UseCameraWB);
  w.Bool(RAW_FourColorRGB);
  w.AStr(RAW_Camera);
  w.Bool(RAW_GetExifThumbnail);
  w.Bool(RAW_AutoAdjustColors);
  w.AStr(RAW_ExtraParams);
  w.Byte(BMPRAW_ChannelOrder);
  w.Byte(BMPRAW_Planes);
  w.I32(BMPRAW_RowAlign);
  w.I32(BMPRAW_HeaderSize);
  w.Byte(BMPRAW_DataFormat);
}

// Sets each member as soon as it is read. A member the record's version lacks keeps the value the
// object had: a record of version 24 leaves fImageIndex alone. An exception midway leaves the
// members read so far in place.
void TIOParamsVals::LoadFromStream(TStream& Stream) {
  TRecordReader r(Stream);
  int32_t v = r.I32();
  // A record of a later version is read as 52, so 60 becomes 52 and what follows the known fields
  // stays unread. This works only while later layouts add at the end.
  if (v > kStreamVersion) v = kStreamVersion;

  fDict->Clear();
  if (v >= 51) fDict->Parse(r.WStr());
  if (v >= 43) {
    const int32_t n = r.I32();
    if (n > 0) {
      r.Need(n, 1);
      // A copy of exactly n bytes gives the TIFF reader a stream of its own, as TIFF offsets count
      // from the start. It also leaves the outer stream right behind the block, even when no
      // reader is set.
      TMemoryStream tiff;
      tiff.CopyFrom(Stream, n);
      tiff.SetPosition(0);
      // The block's one directory, whatever page, sub-image or tile the object pointed
      // at; the record sets those fields again after the block.
      fTIFF_ImageIndex = 0;
      TIFF_SubIndex = -1;
      TIFF_GetTile = -1;
      if (gParamsTIFFReader) gParamsTIFFReader(tiff, *this);
    }
  }
  if (v < 0) return;  // no item of such a record is known

  // From here on the plain fields overwrite what the TIFF block put into the same members.
  FileName = Windows1252ToUTF8(r.AStr());
  // Before version 2 the type took one byte. Reading four there would shift every later field by
  // three.
  FileType = v >= 2 ? r.I32() : int32_t(r.Byte());
  BitsPerSample = r.I32();
  SamplesPerPixel = r.I32();
  Width = r.I32();
  Height = r.I32();
  // Set directly and not through SetDpiX, which would also replace the EXIF resolution by this
  // whole number.
  fDpiX = r.I32();
  fDpiY = r.I32();
  {
    FreeColorMap();
    const int32_t n = r.I32();
    if (n > 0) {
      r.Need(n, 3);
      // Filled aside and moved in at the end, so a failure on the way leaves the map empty rather
      // than half filled.
      std::vector<TRGB> map; map.resize(size_t(n));
      for (TRGB& c : map) c = r.Rgb();
      fColorMap = std::move(map);
    }
  }
  if (v >= 25) {
    fImageIndex = r.I32();
    fImageCount = r.I32();
    fGetThumbnail = r.Bool();
  }
  if (v >= 38) fEnableAdjustOrientation = r.Bool();
  if (v >= 44) IsResource = r.Bool();
  TIFF_Compression = r.Enum<TIOTIFFCompression>();
  fTIFF_ImageIndex = r.I32();
  TIFF_PhotometInterpret = r.Enum<TIOTIFFPhotometInterpret>();
  TIFF_PlanarConf = r.I32();
  if (v >= 47) TIFF_NewSubfileType = r.I32();
  TIFF_XPos = r.I32();
  TIFF_YPos = r.I32();
  TIFF_DocumentName = r.AStr();
  TIFF_ImageDescription = r.AStr();
  TIFF_PageName = r.AStr();
  TIFF_PageNumber = r.I32();
  TIFF_PageCount = r.I32();
  if (v >= 4) fTIFF_ImageCount = r.I32();
  if (v >= 6) fTIFF_Orientation = r.I32();
  if (v >= 10) TIFF_JPEGQuality = r.I32();
  if (v >= 16) TIFF_JPEGColorSpace = r.Enum<TIOJPEGColorspace>();
  if (v >= 26) TIFF_FillOrder = r.I32();
  if (v >= 30) TIFF_ZIPCompression = r.I32();
  if (v >= 31) TIFF_SubIndex = r.I32();
  if (v >= 32) TIFF_ByteOrder = r.Enum<TIOByteOrder>();
  if (v >= 40) TIFF_GetTile = r.I32();
  if (v >= 46) TIFF_StripCount = r.I32();
  // The writer's order: the big-TIFF flag first, then the two Photoshop blocks.
  if (v >= 51) TIFF_BigTIFF = r.Bool();
  // A version 50 record has these two blocks but no flag before them, hence the separate tests.
  if (v >= 50) {
    TIFF_PhotoshopImageResources = r.Bytes();
    TIFF_PhotoshopImageSourceData = r.Bytes();
  }
  GIF_Version = r.AStr();
  fGIF_ImageIndex = r.I32();
  GIF_XPos = r.I32();
  GIF_YPos = r.I32();
  GIF_DelayTime = r.I32();
  GIF_FlagTranspColor = r.Bool();
  GIF_TranspColor = r.Rgb();
  GIF_Interlaced = r.Bool();
  GIF_WinWidth = r.I32();
  GIF_WinHeight = r.I32();
  GIF_Background = r.Rgb();
  GIF_Ratio = r.I32();
  if (v >= 4) fGIF_ImageCount = r.I32();
  if (v >= 9) r.List(*fGIF_Comments);
  if (v >= 12) GIF_Action = r.Enum<TIEGIFAction>();
  if (v >= 49) GIF_RAWLoad = r.Bool();
  JPEG_ColorSpace = r.Enum<TIOJPEGColorspace>();
  JPEG_Quality = r.I32();
  JPEG_DCTMethod = r.Enum<TIOJPEGDctMethod>();
  JPEG_OptimalHuffman = r.Bool();
  JPEG_Smooth = r.I32();
  JPEG_Progressive = r.Bool();
  if (v >= 1) JPEG_Scale = r.Enum<TIOJPEGScale>();
  // The version test stands first, so the list is not asked to read from a record older than 4,
  // which has none. A false result becomes the same exception as a bad length.
  if (v >= 4 && !fJPEG_MarkerList->LoadFromStream(Stream)) r.Fail();
  if (v >= 7) {
    OriginalWidth = r.I32();
    OriginalHeight = r.I32();
  }
  if (v >= 20) {
    JPEG_EnableAdjustOrientation = r.Bool();
    fJPEG_GetExifThumbnail = r.Bool();
  }
  if (v >= 39) JPEG_CromaSubsampling = r.Enum<TIOJPEGCromaSubsampling>();
  if (v >= 8) {
    J2000_ColorSpace = r.Enum<TIOJ2000ColorSpace>();
    J2000_Rate = r.Dbl();
    J2000_ScalableBy = r.Enum<TIOJ2000ScalableBy>();
  }
  PCX_Version = r.I32();
  PCX_Compression = r.Enum<TIOPCXCompression>();
  BMP_Version = r.Enum<TIOBMPVersion>();
  BMP_Compression = r.Enum<TIOBMPCompression>();
  if (v >= 28) BMP_HandleTransparency = r.Bool();
  if (v >= 1) {
    fICO_ImageIndex = r.I32();
  } else {
    r.I32();  // a value of the first layout that has no field any more
    fICO_ImageIndex = 0;
  }
  if (v >= 3) ICO_Background = r.Rgb();
  if (v >= 11) {
    for (TIOICOSize& z : ICO_Sizes) {
      z.cx = r.I32();
      z.cy = r.I32();
    }
    for (int32_t& b : ICO_BitCount) b = r.I32();
  }
  if (v >= 1) {
    fCUR_ImageIndex = r.I32();
    CUR_XHotSpot = r.I32();
    CUR_YHotSpot = r.I32();
  } else {
    // Version 0 stored one value here. It must be taken, or everything behind it would be read 4
    // bytes too early.
    r.I32();
    fCUR_ImageIndex = 0;
    CUR_XHotSpot = 0;
    CUR_YHotSpot = 0;
  }
  if (v >= 3) CUR_Background = r.Rgb();
  PNG_Interlaced = r.Bool();
  PNG_Background = r.Rgb();
  PNG_Filter = r.Enum<TIOPNGFilter>();
  PNG_Compression = r.I32();
  if (v >= 23) {
    r.List(*fPNG_TextKeys);
    r.List(*fPNG_TextValues);
  }
  if (v >= 27) PSD_LoadLayers = r.Bool();
  if (v >= 34) PSD_ReplaceLayers = r.Bool();
  if (v >= 36) PSD_HasPremultipliedAlpha = r.Bool();
  if (v >= 51) {
    PSD_LargeDocumentFormat = r.Bool();
    PSD_SelectLayer = r.AStr();
  }
  if (v >= 41) {
    HDP_ImageQuality = r.Dbl();
    HDP_Lossless = r.Bool();
  }
  if (v >= 3) {
    TGA_XPos = r.I32();
    TGA_YPos = r.I32();
    TGA_Compressed = r.Bool();
    TGA_Descriptor = r.AStr();
    TGA_Author = r.AStr();
    TGA_Date = r.Dbl();
    TGA_ImageName = r.AStr();
    TGA_Background = r.Rgb();
    TGA_AspectRatio = r.Dbl();
    TGA_Gamma = r.Dbl();
    TGA_GrayLevel = r.Bool();
  }
  if (v >= 4 && !fIPTC_Info->LoadFromStream(Stream)) r.Fail();
  if (v >= 5) r.List(*fPXM_Comments);
  if (v >= 6) {
    fAVI_FrameCount = r.I32();
    // Versions 6 to 44 stored a whole number in 4 bytes, later ones a double in 8.
    AVI_FrameDelayTime = v >= 45 ? r.Dbl() : double(r.I32());
  }
  if (v >= 14) {
    PS_PaperWidth = r.I32();
    PS_PaperHeight = r.I32();
    PS_Compression = r.Enum<TIOPSCompression>();
    PS_Title = r.AStr();
    PDF_PaperWidth = r.I32();
    PDF_PaperHeight = r.I32();
    PDF_Compression = r.Enum<TIOPDFCompression>();
  }
  if (v >= 15) {
    PDF_Title = r.AStr();
    PDF_Author = r.AStr();
    PDF_Subject = r.AStr();
    PDF_Keywords = r.AStr();
    PDF_Creator = r.AStr();
    PDF_Producer = r.AStr();
  }
  if (v >= 18) fDCX_ImageIndex = r.I32();
  if (v >= 51) {
    const int32_t n = r.I32();
    r.Need(n, 1);
    // The old annotations go only after the length has passed; a length of 0 then leaves them
    // empty.
    fImagingAnnot->Clear();
    if (n > 0) fImagingAnnot->Data().CopyFrom(Stream, n);
  }
  if (v >= 17) {
    ReadICC(r, InputICCProfile());
    ReadOutputICC(r, OutputICCProfile());
  }
  // Added later than the other two profiles but placed right behind them, so a record of version
  // 18 to 32 goes straight on to the RAW fields.
  if (v >= 33) ReadICC(r, DefaultICCProfile());
  if (v >= 18) {
    RAW_HalfSize = r.Bool();
    RAW_Gamma = r.Dbl();
    RAW_Bright = r.Dbl();
    RAW_RedScale = r.Dbl();
    RAW_BlueScale = r.Dbl();
    RAW_QuickInterpolate = r.Bool();
    RAW_UseAutoWB = r.Bool();
    RAW_UseCameraWB = r.Bool();
    RAW_FourColorRGB = r.Bool();
    RAW_Camera = r.AStr();
    RAW_GetExifThumbnail = r.Bool();
  }
  if (v >= 22) RAW_AutoAdjustColors = r.Bool();
  // The tests follow the place in the record, not the version: 35 is asked before 23. Sorting them
  // by version would misread the stream.
  if (v >= 35) RAW_ExtraParams = r.AStr();
  if (v >= 23) {
    BMPRAW_ChannelOrder = r.Enum<TIOBMPRAWChannelOrder>();
    BMPRAW_Planes = r.Enum<TIOBMPRAWPlanes>();
    BMPRAW_RowAlign = r.I32();
    BMPRAW_HeaderSize = r.I32();
  }
  if (v >= 42) BMPRAW_DataFormat = r.Enum<TIOBMPRAWDataFormat>();
}

void TIOParamsVals::SaveToFile(const std::string& Name) {
  TSaveFile::Save(Name, [&](TStream& f) { SaveToStream(f); });
}

void TIOParamsVals::LoadFromFile(const std::string& Name) {
  // The share mode asks that nobody write to the file while its lengths are checked and its bytes
  // read. The file is closed when f goes out of scope, also after an exception.
  TFileStream f(Name, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(f);
}
