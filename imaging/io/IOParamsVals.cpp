// The parameter object's fields, defaults, linked setters, derived properties and copying.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>

#include "imaging/core/util/IEGlobalSettings.h"
#include "imaging/core/util/IEUtils.h"
#include "imaging/io/imagingio.h"

// Keeps the settings and metadata of many image formats in one object and guards the ties between
// them. The constructor creates the owned lists and then sets the defaults. Some values exist
// several times, in a general, a per-format or an EXIF member, and linked setters write such
// copies together. ICC profiles are made on first request, so a null pointer means none exists
// yet. Paper names are not stored but found from width and height in this table, in points of 1/72
// inch; the setters index it by enum value, so its rows must stay in enum order.
const TIEPaperSizeRow IEPaperSizes[12] = {
    {iepA0, "A0", 2380, 3368},        {iepA1, "A1", 1684, 2380},
    {iepA2, "A2", 1190, 1684},        {iepA3, "A3", 842, 1190},
    {iepA4, "A4", 595, 842},          {iepA5, "A5", 421, 595},
    {iepA6, "A6", 297, 421},          {iepB5, "B5", 501, 709},
    {iepLetter, "US Letter", 612, 792}, {iepLegal, "US Legal", 612, 1008},
    {iepLedger, "US Ledger", 1224, 792}, {iepTabloid, "US Tabloid", 792, 1224},
};

namespace {

// Today's calendar date as a date-time value (local time, midnight).
TDateTime Today() {
  std::time_t now = std::time(nullptr);
  // localtime_r fills this local structure instead of a buffer shared between threads.
  std::tm tm{};
  localtime_r(&now, &tm);
  // The C library counts years from 1900 and months from 0, so tm_year 100 and tm_mon 0 become
  // year 2000 and month 1.
  return IEEncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, 0, 0, 0);
}

void CopyStrings(const TStringList& Src, TStringList& Dst) {
  // Without this test, copying a list onto itself would clear the source before it is read.
  if (&Src == &Dst) return;
  Dst.Clear();
  Dst.AddStrings(Src);
}

TIOPDFPaperSize PaperSizeOf(int32_t w, int32_t h) {
  // Both sides must match exactly and in this orientation. 1224 by 792 is iepLedger and 792 by
  // 1224 is iepTabloid, while A4 turned to 842 by 595 has no row and gives iepUnknown.
  for (const TIEPaperSizeRow& r : IEPaperSizes)
    if (r.Width == w && r.Height == h) return r.Size;
  return iepUnknown;
}

}  // namespace

// The ICC profiles are not created here; their accessors do that on demand. IEIO is kept as a
// plain pointer and may be null, which SetDefaultParams tests for.
TIOParamsVals::TIOParamsVals(TImagingIO* IEIO) : fImagingIO(IEIO) {
  fDict = std::make_unique<TIEDictionary>(5003);
  fJPEG_MarkerList = std::make_unique<TIEMarkerList>();
  fIPTC_Info = std::make_unique<TIEIPTCInfoList>();
  fPXM_Comments = std::make_unique<TStringList>();
  fGIF_Comments = std::make_unique<TStringList>();
  fPNG_TextKeys = std::make_unique<TStringList>();
  fPNG_TextValues = std::make_unique<TStringList>();
  fImagingAnnot = std::make_unique<TIEImagingAnnot>(this);
  fEXIF_MakerNote = std::make_unique<TIETagsHandler>();
  // Must come last, as it clears the dictionary and the lists through their pointers.
  SetDefaultParams();
}

// Releases the parts in a written order instead of leaving it to the order of declaration. The
// annotations, which were given a pointer to this object, go while the profiles and the dictionary
// still exist.
TIOParamsVals::~TIOParamsVals() {
  fEXIF_Tags.clear();
  fEXIF_MakerNote.reset();
  fEXIF_Bitmap.reset();
  FreeColorMap();
  fJPEG_MarkerList.reset();
  fIPTC_Info.reset();
  fImagingAnnot.reset();
  fPXM_Comments.reset();
  fGIF_Comments.reset();
  fPNG_TextKeys.reset();
  fPNG_TextValues.reset();
  fInputICC.reset();
  fOutputICC.reset();
  fDefaultICC.reset();
  fDict.reset();
}

// Serves the constructor and can be called again to reset an object in use. Width and Height are
// not touched. Members fed from the global settings take the values of this moment, so a later
// change there reaches an object only with its next reset.
void TIOParamsVals::SetDefaultParams() {
  TIEImagingGlobalSettings& gs = GetIEGlobalSettings();
  // 1.
  fDict->Clear();
  FreeColorMap();
  FileName.clear();
  FileType = 0;
  BitsPerSample = 8;
  SamplesPerPixel = 3;
  IsNativePixelFormat = false;
  // 2. The owner's bitmap size is taken by the load/save component when it exists; the
  // resolution comes from the global defaults.
  if (fImagingIO) {
    // Through the setters, so the EXIF resolutions follow. Without an owner the resolution is left
    // as it is.
    SetDpiX(gs.DefaultDPIX);
    SetDpiY(gs.DefaultDPIY);
  }
  // 3.
  fImageIndex = 0;
  fImageCount = 0;
  fGetThumbnail = false;
  IsResource = false;
  fEnableAdjustOrientation = false;
  TIFF_Compression = ioTIFF_UNCOMPRESSED;
  // Sets the index members of all paged formats at once; the next call does the same for the
  // counts. That is why they have no lines of their own below.
  SetImageIndex(0);
  SetImageCount(0);
  TIFF_PhotometInterpret = ioTIFF_RGB;
  TIFF_PlanarConf = 1;
  TIFF_NewSubfileType = 0;
  TIFF_XPos = TIFF_YPos = 0;
  // -1 stands for no particular tile, and for no sub-image in TIFF_SubIndex below. 0 would be a
  // real choice.
  TIFF_GetTile = -1;
  TIFF_DocumentName.clear();
  TIFF_ImageDescription.clear();
  TIFF_PageName.clear();
  TIFF_PageNumber = TIFF_PageCount = -1;
  // Also sets the EXIF orientation, which is tied to this one.
  SetTIFF_Orientation(1);
  TIFF_EnableAdjustOrientation = false;
  TIFF_LZWDecompFunc = gs.DefTIFF_LZWDECOMPFUNC;
  TIFF_LZWCompFunc = gs.DefTIFF_LZWCOMPFUNC;
  TIFF_JPEGQuality = 80;
  TIFF_JPEGColorSpace = ioJPEG_YCbCr;
  TIFF_FillOrder = 1;
  TIFF_ZIPCompression = 1;
  TIFF_StripCount = 0;
  TIFF_ByteOrder = ioLittleEndian;
  TIFF_PhotoshopImageResources.clear();
  TIFF_PhotoshopImageSourceData.clear();
  TIFF_BigTIFF = false;
  TIFF_SubIndex = -1;
  GIF_Version = "GIF89a";
  GIF_XPos = GIF_YPos = 0;
  GIF_DelayTime = 0;
  GIF_FlagTranspColor = false;
  GIF_TranspColor = TRGB{};
  GIF_Interlaced = false;
  GIF_WinWidth = GIF_WinHeight = 0;
  GIF_Background = TRGB{};
  GIF_Ratio = 0;
  fGIF_Comments->Clear();
  GIF_Action = ioGIF_DrawBackground;
  GIF_RAWLoad = false;
  GIF_LZWDecompFunc = gs.DefGIF_LZWDECOMPFUNC;
  GIF_LZWCompFunc = gs.DefGIF_LZWCOMPFUNC;
  JPEG_ColorSpace = ioJPEG_YCbCr;
  JPEG_Quality = 80;
  JPEG_DCTMethod = ioJPEG_ISLOW;
  JPEG_CromaSubsampling = ioJPEG_HIGH;
  JPEG_OptimalHuffman = false;
  JPEG_Smooth = 0;
  JPEG_Progressive = false;
  JPEG_Scale = ioJPEG_FULLSIZE;
  fJPEG_MarkerList->Clear();
  JPEG_Scale_Used = 1;
  JPEG_EnableAdjustOrientation = false;
  OriginalWidth = OriginalHeight = 0;
  J2000_ColorSpace = ioJ2000_RGB;
  J2000_Rate = 0.07;
  J2000_ScalableBy = ioJ2000_Rate;
  PCX_Version = 5;
  PCX_Compression = ioPCX_RLE;
  BMP_Version = ioBMP_BM3;
  BMP_Compression = ioBMP_UNCOMPRESSED;
  BMP_HandleTransparency = false;
  ICO_Background = CUR_Background = TRGB{255, 255, 255};
  // The arrays are emptied first and then get one entry, so the default is a single icon of 64 by
  // 64 with 8 bits. The remaining bit counts are 0.
  ICO_Sizes.fill(TIOICOSize{});
  ICO_Sizes[0] = TIOICOSize{64, 64};
  ICO_BitCount.fill(0);
  ICO_BitCount[0] = 8;
  CUR_XHotSpot = CUR_YHotSpot = 0;
  PNG_Interlaced = false;
  PNG_Background = TRGB{};
  PNG_Filter = ioPNG_FILTER_NONE;
  PNG_Compression = 5;
  fPNG_TextKeys->Clear();
  fPNG_TextValues->Clear();
  PSD_LoadLayers = false;
  PSD_ReplaceLayers = true;
  PSD_HasPremultipliedAlpha = false;
  PSD_LargeDocumentFormat = false;
  PSD_SelectLayer.clear();
  HDP_ImageQuality = 0.9;
  HDP_Lossless = false;
  TGA_XPos = TGA_YPos = 0;
  TGA_Compressed = true;
  TGA_Descriptor.clear();
  TGA_Author.clear();
  TGA_ImageName.clear();
  // Computed at the call, so objects reset on different days differ in this member.
  TGA_Date = Today();
  TGA_Background = TRGB{};
  TGA_AspectRatio = 1.0;
  TGA_Gamma = 2.2;
  TGA_GrayLevel = false;
  SetJPEG_GetExifThumbnail(false);
  // 4.
  AVI_FrameDelayTime = 0;
  fIPTC_Info->Clear();
  fPXM_Comments->Clear();
  ResetEXIF();
  // 5.
  PS_PaperWidth = 595;
  PS_PaperHeight = 842;
  PS_Compression = ioPS_G4FAX;
  PS_Title = "No Title";
  PDF_PaperWidth = 595;
  PDF_PaperHeight = 842;
  PDF_Compression = ioPDF_G4FAX;
  PDF_Title.clear();
  PDF_Author.clear();
  PDF_Subject.clear();
  PDF_Keywords.clear();
  PDF_Creator.clear();
  PDF_Producer.clear();
  fImagingAnnot->Clear();
  // Dropped, not emptied: the next call of an accessor makes a new profile, and for the output
  // that is sRGB again. References obtained from the accessors earlier are no longer valid.
  fInputICC.reset();
  fOutputICC.reset();
  fDefaultICC.reset();
  RAW_HalfSize = false;
  RAW_Gamma = 0.6;
  RAW_Bright = RAW_RedScale = RAW_BlueScale = 1.0;
  RAW_QuickInterpolate = true;
  RAW_UseAutoWB = RAW_UseCameraWB = RAW_FourColorRGB = false;
  RAW_Camera.clear();
  RAW_GetExifThumbnail = false;
  RAW_AutoAdjustColors = false;
  RAW_ExtraParams.clear();
  BMPRAW_ChannelOrder = coRGB;
  BMPRAW_Planes = plInterleaved;
  BMPRAW_RowAlign = 8;
  BMPRAW_HeaderSize = 0;
  BMPRAW_DataFormat = dfBinary;
  fXMP_Info.clear();
}

// Clears what describes a particular image, such as comments, names, EXIF and annotations, and
// leaves the settings for compression, paper, page index and resolution members written here
// alone. SetDefaultParams is the wider reset.
void TIOParamsVals::ResetInfo() {
  fIPTC_Info->Clear();
  fImagingAnnot->Clear();
  fJPEG_MarkerList->Clear();
  ResetEXIF();
  fGIF_Comments->Clear();
  fPNG_TextKeys->Clear();
  fPNG_TextValues->Clear();
  TIFF_DocumentName.clear();
  TIFF_ImageDescription.clear();
  TIFF_PageName.clear();
  TGA_Descriptor.clear();
  TGA_Author.clear();
  TGA_ImageName.clear();
  fPXM_Comments->Clear();
  // The previous image's parsed XMP must not pass to the next one read into this object.
  fXMP_Info.clear();
  // Only this entry goes; the rest of the dictionary stays, unlike in SetDefaultParams.
  fDict->Erase("XMP");
  // The input profile belongs to the image read, so it is dropped here. The output and default
  // profiles are kept.
  fInputICC.reset();
}

void TIOParamsVals::FreeColorMap() { fColorMap.clear(); }

void TIOParamsVals::SetColorMap(const TRGB* Entries, int32_t Count) {
  // Cleared first, so a null pointer or a count of 0 or less leaves an empty map. For the same
  // reason Entries must not point into fColorMap itself. The entries are copied, and the caller
  // keeps its array.
  fColorMap.clear();
  if (Entries && Count > 0) fColorMap.assign(Entries, Entries + Count);
}

// ---- Linked setters ----

void TIOParamsVals::SetDpiX(int32_t Value) {
  // The EXIF member gets the same whole number, so a fraction it held before is lost.
  // SetEXIF_XResolution is the way to keep one.
  fDpiX = Value;
  fEXIF_XResolution = Value;
}

void TIOParamsVals::SetDpiY(int32_t Value) {
  fDpiY = Value;
  fEXIF_YResolution = Value;
}

void TIOParamsVals::SetDpi(int32_t Value) {
  SetDpiX(Value);
  SetDpiY(Value);
}

// Works in the other direction from SetDpiX: the EXIF value leads and the integer follows.
void TIOParamsVals::SetEXIF_XResolution(double Value) {
  // The whole dots per inch: a RATIONAL reaches 2^32 - 1, beyond what the integer holds.
  SetDpiX(SaturatedWhole(Value));
  // Must come after SetDpiX, which has just put the whole number here. With 72.5 the integer
  // member gets a whole number while this one ends at 72.5.
  fEXIF_XResolution = Value;
}

void TIOParamsVals::SetEXIF_YResolution(double Value) {
  // The same two steps as for X, in the same order and for the same reason.
  SetDpiY(SaturatedWhole(Value));
  fEXIF_YResolution = Value;
}

void TIOParamsVals::SetImageIndex(int32_t Value) {
  // One page number for every paged format, so a caller need not know which format will be read.
  // Setting it discards any index chosen for a single format.
  fImageIndex = fTIFF_ImageIndex = fGIF_ImageIndex = fDCX_ImageIndex = fICO_ImageIndex = fCUR_ImageIndex = Value;
}

void TIOParamsVals::SetImageCount(int32_t Value) {
  // The AVI frame count is tied in as well, and Assign uses it as the source for all the counts.
  fImageCount = fTIFF_ImageCount = fGIF_ImageCount = fAVI_FrameCount = Value;
}

void TIOParamsVals::SetEnableAdjustOrientation(bool Value) {
  // Writes all three flags. The TIFF and JPEG members can still be set singly afterwards, and they
  // may then differ from the general one.
  fEnableAdjustOrientation = TIFF_EnableAdjustOrientation = JPEG_EnableAdjustOrientation = Value;
}

void TIOParamsVals::SetGetThumbnail(bool Value) {
  fGetThumbnail = fJPEG_GetExifThumbnail = RAW_GetExifThumbnail = Value;
}

// Reaches the general flag but not RAW_GetExifThumbnail, so after this call the RAW flag can
// differ. SetGetThumbnail sets all three.
void TIOParamsVals::SetJPEG_GetExifThumbnail(bool Value) { fJPEG_GetExifThumbnail = fGetThumbnail = Value; }

// The two orientation setters do the same from either side, so the members stay equal whichever is
// called.
void TIOParamsVals::SetTIFF_Orientation(int32_t Value) { fTIFF_Orientation = fEXIF_Orientation = Value; }

void TIOParamsVals::SetEXIF_Orientation(int32_t Value) { fEXIF_Orientation = fTIFF_Orientation = Value; }

// ---- Derived properties ----

int32_t TIOParamsVals::ImageDelayTime() const {
  // GIF counts delays in hundredths of a second, so a stored 7 gives 70 milliseconds.
  if (FileType == 2) return GIF_DelayTime * 10;
  // The AVI time is a double and is rounded to a whole number here. Any other file type has no
  // delay and gives 0.
  if (FileType == 15) return int32_t(IERound(AVI_FrameDelayTime));
  return 0;
}

// Worked out from the stored sides at every call, so it cannot disagree with them. A custom size
// gives iepUnknown.
TIOPDFPaperSize TIOParamsVals::PS_PaperSize() const { return PaperSizeOf(PS_PaperWidth, PS_PaperHeight); }
TIOPDFPaperSize TIOParamsVals::PDF_PaperSize() const { return PaperSizeOf(PDF_PaperWidth, PDF_PaperHeight); }

void TIOParamsVals::SetPS_PaperSize(TIOPDFPaperSize Value) {
  // iepUnknown has no row in the table. It leaves the current size as it is and keeps the index
  // below within the table.
  if (Value >= iepUnknown) return;
  // The enum value is the row number. iepLetter picks the row with 612 by 792, which PS_PaperSize
  // then turns back into iepLetter.
  PS_PaperWidth = IEPaperSizes[Value].Width;
  PS_PaperHeight = IEPaperSizes[Value].Height;
}

void TIOParamsVals::SetPDF_PaperSize(TIOPDFPaperSize Value) {
  // The same guard and the same table as for PS, but the two sizes are independent of each other.
  if (Value >= iepUnknown) return;
  PDF_PaperWidth = IEPaperSizes[Value].Width;
  PDF_PaperHeight = IEPaperSizes[Value].Height;
}

// Creates an empty profile at the first call, so it cannot be const and merely asking changes the
// object. The reference holds until SetDefaultParams, ResetInfo or an Assign from an object
// without an input profile drops the profile.
TIEICC& TIOParamsVals::InputICCProfile() {
  if (!fInputICC) fInputICC = std::make_unique<TIEICC>();
  return *fInputICC;
}

// Like the input profile, but ResetInfo does not drop this one.
TIEICC& TIOParamsVals::DefaultICCProfile() {
  if (!fDefaultICC) fDefaultICC = std::make_unique<TIEICC>();
  return *fDefaultICC;
}

TIEICC& TIOParamsVals::OutputICCProfile() {
  // Unlike the other two profiles, a new one starts as sRGB and not empty. The sRGB profile is
  // assigned only at creation, so a profile loaded into it later is not overwritten by the next
  // call.
  if (!fOutputICC) {
    fOutputICC = std::make_unique<TIEICC>();
    fOutputICC->Assign_sRGBProfile();
  }
  return *fOutputICC;
}

// ---- Copying ----

void TIOParamsVals::Assign(const TIOParamsVals& Source) {
  // Copying onto itself would be wasted work at best, so it ends here. The owner pointer
  // fImagingIO is not copied below: the target stays with its own owner.
  if (&Source == this) return;
  // 1.
  fDict->Assign(*Source.fDict);
  FileName = Source.FileName;
  FileType = Source.FileType;
  BitsPerSample = Source.BitsPerSample;
  SamplesPerPixel = Source.SamplesPerPixel;
  Width = Source.Width;
  Height = Source.Height;
  // Also writes the EXIF resolutions as whole numbers. The EXIF copy in step 6 runs later and must
  // stay behind these calls.
  SetDpiX(Source.fDpiX);
  SetDpiY(Source.fDpiY);
  // 2.
  IsNativePixelFormat = Source.IsNativePixelFormat;
  fColorMap = Source.fColorMap;
  // 3.
  fImageIndex = Source.fImageIndex;
  fImageCount = Source.fImageCount;
  // The linked flags are copied one by one and not through their setters. If only the JPEG
  // thumbnail flag is set in Source, a setter would spread it to the others.
  fGetThumbnail = Source.fGetThumbnail;
  IsResource = Source.IsResource;
  fEnableAdjustOrientation = Source.fEnableAdjustOrientation;
  OriginalWidth = Source.OriginalWidth;
  OriginalHeight = Source.OriginalHeight;
  TIFF_Compression = Source.TIFF_Compression;
  // Not final: the setters of step 4 write the index members again. With 3 here and 0 in Source's
  // fCUR_ImageIndex the copy ends at 0.
  fTIFF_ImageIndex = Source.fTIFF_ImageIndex;
  fTIFF_ImageCount = Source.fTIFF_ImageCount;
  TIFF_SubIndex = Source.TIFF_SubIndex;
  TIFF_PhotometInterpret = Source.TIFF_PhotometInterpret;
  TIFF_PlanarConf = Source.TIFF_PlanarConf;
  TIFF_NewSubfileType = Source.TIFF_NewSubfileType;
  TIFF_XPos = Source.TIFF_XPos;
  TIFF_YPos = Source.TIFF_YPos;
  TIFF_GetTile = Source.TIFF_GetTile;
  TIFF_DocumentName = Source.TIFF_DocumentName;
  TIFF_ImageDescription = Source.TIFF_ImageDescription;
  TIFF_PageName = Source.TIFF_PageName;
  TIFF_PageNumber = Source.TIFF_PageNumber;
  TIFF_PageCount = Source.TIFF_PageCount;
  // The setter changes the EXIF orientation as well; both can be written again by step 6.
  SetTIFF_Orientation(Source.fTIFF_Orientation);
  TIFF_EnableAdjustOrientation = Source.TIFF_EnableAdjustOrientation;
  TIFF_LZWDecompFunc = Source.TIFF_LZWDecompFunc;
  TIFF_LZWCompFunc = Source.TIFF_LZWCompFunc;
  TIFF_JPEGQuality = Source.TIFF_JPEGQuality;
  TIFF_JPEGColorSpace = Source.TIFF_JPEGColorSpace;
  TIFF_FillOrder = Source.TIFF_FillOrder;
  TIFF_ZIPCompression = Source.TIFF_ZIPCompression;
  TIFF_StripCount = Source.TIFF_StripCount;
  TIFF_ByteOrder = Source.TIFF_ByteOrder;
  // The source comes first and the target second, the reverse of the assignments around it.
  CopyByteArray(Source.TIFF_PhotoshopImageResources, TIFF_PhotoshopImageResources);
  CopyByteArray(Source.TIFF_PhotoshopImageSourceData, TIFF_PhotoshopImageSourceData);
  TIFF_BigTIFF = Source.TIFF_BigTIFF;
  GIF_Version = Source.GIF_Version;
  fGIF_ImageIndex = Source.fGIF_ImageIndex;
  fGIF_ImageCount = Source.fGIF_ImageCount;
  GIF_XPos = Source.GIF_XPos;
  GIF_YPos = Source.GIF_YPos;
  GIF_DelayTime = Source.GIF_DelayTime;
  GIF_FlagTranspColor = Source.GIF_FlagTranspColor;
  GIF_TranspColor = Source.GIF_TranspColor;
  GIF_Interlaced = Source.GIF_Interlaced;
  GIF_WinWidth = Source.GIF_WinWidth;
  GIF_WinHeight = Source.GIF_WinHeight;
  GIF_Background = Source.GIF_Background;
  GIF_Ratio = Source.GIF_Ratio;
  // The target's list object stays and only its strings are replaced, so pointers to the list
  // remain valid.
  CopyStrings(*Source.fGIF_Comments, *fGIF_Comments);
  GIF_Action = Source.GIF_Action;
  GIF_RAWLoad = Source.GIF_RAWLoad;
  GIF_LZWDecompFunc = Source.GIF_LZWDecompFunc;
  GIF_LZWCompFunc = Source.GIF_LZWCompFunc;
  fDCX_ImageIndex = Source.fDCX_ImageIndex;
  JPEG_ColorSpace = Source.JPEG_ColorSpace;
  JPEG_Quality = Source.JPEG_Quality;
  JPEG_DCTMethod = Source.JPEG_DCTMethod;
  JPEG_CromaSubsampling = Source.JPEG_CromaSubsampling;
  JPEG_OptimalHuffman = Source.JPEG_OptimalHuffman;
  JPEG_Smooth = Source.JPEG_Smooth;
  JPEG_Progressive = Source.JPEG_Progressive;
  JPEG_Scale = Source.JPEG_Scale;
  // Source keeps ownership; the pointer is only lent for the call. The IPTC list and the
  // annotations below are handed over the same way.
  fJPEG_MarkerList->Assign(Source.fJPEG_MarkerList.get());
  JPEG_Scale_Used = Source.JPEG_Scale_Used;
  JPEG_EnableAdjustOrientation = Source.JPEG_EnableAdjustOrientation;
  fJPEG_GetExifThumbnail = Source.fJPEG_GetExifThumbnail;
  J2000_ColorSpace = Source.J2000_ColorSpace;
  J2000_Rate = Source.J2000_Rate;
  J2000_ScalableBy = Source.J2000_ScalableBy;
  PCX_Version = Source.PCX_Version;
  PCX_Compression = Source.PCX_Compression;
  BMP_Version = Source.BMP_Version;
  BMP_Compression = Source.BMP_Compression;
  BMP_HandleTransparency = Source.BMP_HandleTransparency;
  fICO_ImageIndex = Source.fICO_ImageIndex;
  ICO_Background = Source.ICO_Background;
  ICO_Sizes = Source.ICO_Sizes;
  ICO_BitCount = Source.ICO_BitCount;
  fCUR_ImageIndex = Source.fCUR_ImageIndex;
  CUR_XHotSpot = Source.CUR_XHotSpot;
  CUR_YHotSpot = Source.CUR_YHotSpot;
  CUR_Background = Source.CUR_Background;
  PNG_Interlaced = Source.PNG_Interlaced;
  PNG_Background = Source.PNG_Background;
  PNG_Filter = Source.PNG_Filter;
  PNG_Compression = Source.PNG_Compression;
  CopyStrings(*Source.fPNG_TextKeys, *fPNG_TextKeys);
  CopyStrings(*Source.fPNG_TextValues, *fPNG_TextValues);
  PSD_LoadLayers = Source.PSD_LoadLayers;
  PSD_ReplaceLayers = Source.PSD_ReplaceLayers;
  PSD_HasPremultipliedAlpha = Source.PSD_HasPremultipliedAlpha;
  PSD_LargeDocumentFormat = Source.PSD_LargeDocumentFormat;
  PSD_SelectLayer = Source.PSD_SelectLayer;
  HDP_ImageQuality = Source.HDP_ImageQuality;
  HDP_Lossless = Source.HDP_Lossless;
  TGA_XPos = Source.TGA_XPos;
  TGA_YPos = Source.TGA_YPos;
  TGA_Compressed = Source.TGA_Compressed;
  TGA_Descriptor = Source.TGA_Descriptor;
  TGA_Author = Source.TGA_Author;
  TGA_ImageName = Source.TGA_ImageName;
  TGA_Date = Source.TGA_Date;
  TGA_Background = Source.TGA_Background;
  TGA_AspectRatio = Source.TGA_AspectRatio;
  TGA_Gamma = Source.TGA_Gamma;
  TGA_GrayLevel = Source.TGA_GrayLevel;
  AVI_FrameDelayTime = Source.AVI_FrameDelayTime;
  fIPTC_Info->Assign(Source.fIPTC_Info.get());
  fImagingAnnot->Assign(Source.fImagingAnnot.get());
  // 4. The groups are written through their linked setters in this order, so every index
  // field ends at Source's CUR_ImageIndex and every count at its AVI_FrameCount.
  SetImageIndex(Source.fTIFF_ImageIndex);
  SetImageIndex(Source.fGIF_ImageIndex);
  SetImageIndex(Source.fDCX_ImageIndex);
  SetImageIndex(Source.fICO_ImageIndex);
  SetImageIndex(Source.fCUR_ImageIndex);
  // Replaces the counts copied above. If Source has fImageCount 5 and fAVI_FrameCount 1, all four
  // counts end at 1.
  SetImageCount(Source.fAVI_FrameCount);
  // 5.
  auto copyProfile = [](const std::unique_ptr<TIEICC>& src, std::unique_ptr<TIEICC>& dst) {
    // Looks at the pointers and not through the accessors, which would create missing profiles and
    // cannot be called on a const Source. An existing target profile is reused, so references to
    // it stay valid.
    if (src) {
      if (!dst) dst = std::make_unique<TIEICC>();
      dst->Assign(src.get());
    } else {
      // No profile in Source means none here either. For the output profile, the next access then
      // creates sRGB.
      dst.reset();
    }
  };
  copyProfile(Source.fInputICC, fInputICC);
  copyProfile(Source.fOutputICC, fOutputICC);
  copyProfile(Source.fDefaultICC, fDefaultICC);
  // 6.
  CopyStrings(*Source.fPXM_Comments, *fPXM_Comments);
  CopyEXIFData(Source, *this, true);
  // Set after the EXIF copy and directly, so the TIFF orientation is Source's whatever that copy
  // did, and the EXIF orientation is not changed with it.
  fTIFF_Orientation = Source.fTIFF_Orientation;
  PS_PaperWidth = Source.PS_PaperWidth;
  PS_PaperHeight = Source.PS_PaperHeight;
  PS_Compression = Source.PS_Compression;
  PS_Title = Source.PS_Title;
  PDF_PaperWidth = Source.PDF_PaperWidth;
  PDF_PaperHeight = Source.PDF_PaperHeight;
  PDF_Compression = Source.PDF_Compression;
  PDF_Title = Source.PDF_Title;
  PDF_Author = Source.PDF_Author;
  PDF_Subject = Source.PDF_Subject;
  PDF_Keywords = Source.PDF_Keywords;
  PDF_Creator = Source.PDF_Creator;
  PDF_Producer = Source.PDF_Producer;
  RAW_HalfSize = Source.RAW_HalfSize;
  RAW_Gamma = Source.RAW_Gamma;
  RAW_Bright = Source.RAW_Bright;
  RAW_RedScale = Source.RAW_RedScale;
  RAW_BlueScale = Source.RAW_BlueScale;
  RAW_QuickInterpolate = Source.RAW_QuickInterpolate;
  RAW_UseAutoWB = Source.RAW_UseAutoWB;
  RAW_UseCameraWB = Source.RAW_UseCameraWB;
  RAW_FourColorRGB = Source.RAW_FourColorRGB;
  RAW_Camera = Source.RAW_Camera;
  RAW_GetExifThumbnail = Source.RAW_GetExifThumbnail;
  RAW_AutoAdjustColors = Source.RAW_AutoAdjustColors;
  RAW_ExtraParams = Source.RAW_ExtraParams;
  BMPRAW_ChannelOrder = Source.BMPRAW_ChannelOrder;
  BMPRAW_Planes = Source.BMPRAW_Planes;
  BMPRAW_RowAlign = Source.BMPRAW_RowAlign;
  BMPRAW_HeaderSize = Source.BMPRAW_HeaderSize;
  BMPRAW_DataFormat = Source.BMPRAW_DataFormat;
  fXMP_Info = Source.fXMP_Info;
}

// Takes over how pixels are encoded, so one image can be written like another. File name and type,
// size, resolution, page numbers, comments and profiles stay as they are. It copies member by
// member without clearing anything, so it needs no test for Source being this object.
void TIOParamsVals::AssignCompressionInfo(const TIOParamsVals& Source) {
  BitsPerSample = Source.BitsPerSample;
  SamplesPerPixel = Source.SamplesPerPixel;
  TIFF_Compression = Source.TIFF_Compression;
  TIFF_PhotometInterpret = Source.TIFF_PhotometInterpret;
  TIFF_PlanarConf = Source.TIFF_PlanarConf;
  // Through the setter, so the EXIF orientation changes too, the one EXIF member this method
  // writes.
  SetTIFF_Orientation(Source.fTIFF_Orientation);
  TIFF_LZWDecompFunc = Source.TIFF_LZWDecompFunc;
  TIFF_LZWCompFunc = Source.TIFF_LZWCompFunc;
  TIFF_EnableAdjustOrientation = Source.TIFF_EnableAdjustOrientation;
  TIFF_JPEGQuality = Source.TIFF_JPEGQuality;
  TIFF_JPEGColorSpace = Source.TIFF_JPEGColorSpace;
  TIFF_FillOrder = Source.TIFF_FillOrder;
  TIFF_ZIPCompression = Source.TIFF_ZIPCompression;
  TIFF_StripCount = Source.TIFF_StripCount;
  // For GIF only the interlacing and the LZW functions are taken. Delay, position, colours and
  // comments belong to the image and are left out.
  GIF_Interlaced = Source.GIF_Interlaced;
  GIF_LZWDecompFunc = Source.GIF_LZWDecompFunc;
  GIF_LZWCompFunc = Source.GIF_LZWCompFunc;
  JPEG_ColorSpace = Source.JPEG_ColorSpace;
  JPEG_Quality = Source.JPEG_Quality;
  JPEG_DCTMethod = Source.JPEG_DCTMethod;
  JPEG_CromaSubsampling = Source.JPEG_CromaSubsampling;
  JPEG_OptimalHuffman = Source.JPEG_OptimalHuffman;
  JPEG_Smooth = Source.JPEG_Smooth;
  JPEG_Progressive = Source.JPEG_Progressive;
  J2000_ColorSpace = Source.J2000_ColorSpace;
  J2000_Rate = Source.J2000_Rate;
  J2000_ScalableBy = Source.J2000_ScalableBy;
  PCX_Version = Source.PCX_Version;
  PCX_Compression = Source.PCX_Compression;
  BMP_Version = Source.BMP_Version;
  BMP_Compression = Source.BMP_Compression;
  BMP_HandleTransparency = Source.BMP_HandleTransparency;
  // PNG_Background and the text lists are left out for the same reason.
  PNG_Interlaced = Source.PNG_Interlaced;
  PNG_Filter = Source.PNG_Filter;
  PNG_Compression = Source.PNG_Compression;
  TGA_Compressed = Source.TGA_Compressed;
  TGA_GrayLevel = Source.TGA_GrayLevel;
  // For PS and PDF the compression alone is taken; paper size and document texts stay those of the
  // target.
  PS_Compression = Source.PS_Compression;
  PDF_Compression = Source.PDF_Compression;
}
