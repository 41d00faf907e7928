// The codec library: JPEG decompressor and compressor objects over libjpeg-turbo, PNG,
// JPEG 2000 and camera RAW (libraw) objects, and the byte streams they read and write,
// built from a stream provider. Every object comes from the root TIELib. An operation whose status is a failure raises EIESafeCallException;
// the codec entry points turn it into Aborting.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/InterfaceImp.h"
#include "imaging/core/util/IEUtils.h"

// The library's failure status as an exception (the message is the library's reason).
class EIESafeCallException : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EIESafeCallException"; }
};

// The silent abort of the PNG reader: a short read or an error of the library. Raised after
// the library call returned, never through it.
class EIESilentAbort : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EAbort"; }
};

// An error of the library while a picture is written.
class EInvalidGraphic : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EInvalidGraphic"; }
};

// Byte access the library asks of its caller. Each operation returns its success status
// and never lets an exception out.
struct TIEExtraCustomStreamProvider : virtual IInterface {
  PWK_INTERFACE(IInterface, "{6B0D2F0A-51B7-4C7E-9E0B-8E1C1A6F4D21}");
  virtual bool size(int64_t& Size) = 0;
  // Origin 0 from the start, 1 from the position, 2 from the end; others do nothing.
  virtual bool seek(int64_t Offset, int32_t Origin) = 0;
  virtual bool tell(int64_t& Position) = 0;
  virtual bool silent_read(void* Buffer, int64_t Count, int64_t& Read) = 0;
  virtual bool silent_write(const void* Buffer, int64_t Count, int64_t& Written) = 0;
  // 0..255, or -1 when nothing could be read.
  virtual bool silent_getc(int32_t& Value) = 0;
  // -1 at the end of the stream, else 0.
  virtual bool eof(int32_t& Value) = 0;
};

// A library stream: the provider, held for as long as the stream lives.
class TIELibStream : public TInterfacedObject {
 public:
  explicit TIELibStream(IPtr<TIEExtraCustomStreamProvider> Provider) : fProvider(std::move(Provider)) {}
  TIEExtraCustomStreamProvider* Provider() const { return fProvider.get(); }

 private:
  IPtr<TIEExtraCustomStreamProvider> fProvider;
};

// Collects the warnings of one JPEG object and raises the caller's Aborting flag on a
// fatal error.
class TIELibJpegErrorHandler : public TInterfacedObject {
 public:
  explicit TIELibJpegErrorHandler(std::atomic<bool>* Aborting) : fAborting(Aborting) {}
  int32_t WarningCount() const { return fWarnings; }
  int32_t LastWarningCode() const { return fLastWarning; }
  const std::string& LastError() const { return fLastError; }

 private:
  friend class TIELibJpegDecompressor;
  friend class TIELibJpegCompressor;
  std::atomic<bool>* fAborting;
  int32_t fWarnings = 0, fLastWarning = 0;
  std::string fLastError;
};

// Colour-space codes of the library: 1 gray, 2 RGB, 3 YCbCr, 4 CMYK, 5 YCCK.
enum : int32_t { ielibGray = 1, ielibRGB = 2, ielibYCbCr = 3, ielibCMYK = 4, ielibYCCK = 5 };

struct TIELibJpegMarker {
  int32_t Type;
  const uint8_t* Data;
  uint32_t Length;
};

struct iej_decomp;
struct iej_comp;
struct jpeg_decompress_struct;

class TIELibJpegDecompressor : public TInterfacedObject {
 public:
  explicit TIELibJpegDecompressor(IPtr<TIELibJpegErrorHandler> Handler);
  ~TIELibJpegDecompressor() override;
  // Reads from Stream through a 65536-byte buffer; a second call switches to another
  // stream (abbreviated tables first, then the image).
  void SetSource(IPtr<TIELibStream> Stream);
  void KeepMarkers(int32_t Code, uint32_t Limit);
  // True when an image header was read, false for a tables-only stream.
  bool ReadHeader(bool RequireImage);
  int32_t DensityUnit() const;
  int32_t XDensity() const;
  int32_t YDensity() const;
  int32_t JpegColorSpace() const;
  int32_t OutColorSpace() const;
  void SetOutColorSpace(int32_t Code);
  // 0 slow integer, 1 fast integer, 2 float.
  void SetDCTMethod(int32_t Method);
  bool Progressive() const;
  bool SawAdobeMarker() const;
  int32_t AdobeTransform() const;
  int32_t ImageWidth() const;
  int32_t ImageHeight() const;
  int32_t Components() const;
  int32_t OutputWidth() const;
  int32_t OutputHeight() const;
  int32_t OutputComponents() const;
  // Output at 1/Denominator of the size (1, 2, 4 or 8).
  void SetScale(int32_t Denominator);
  // Output at Eighths/8 of the size (1..16), rounded up as the library does.
  void SetScaleEighths(int32_t Eighths);
  // Rows of four bytes per pixel, B,G,R and 255, for a grey, RGB or YCbCr file.
  void SetOutBGRA();
  // Output sizes for the current settings, without starting.
  void CalcOutputDimensions();
  void Start();
  // One row into Row (OutputWidth × OutputComponents bytes); the rows read (0 or 1).
  int32_t ReadRow(uint8_t* Row);
  // Up to Count rows, each into its own buffer; the rows read.
  int32_t ReadRows(uint8_t** Rows, int32_t Count);
  // The rows the library hands out together at best.
  int32_t RowsPerCall() const;
  // Rows read so far.
  int32_t OutputScanline() const;
  // After the header: the fewest bytes of coded data that decode every block of every
  // component (Huffman codes take at least one bit a block for the DC value, sequential
  // scans one more for the end of the block); 0 when no bound is known (arithmetic coding).
  // A file with fewer bytes than this cannot fill its picture.
  int64_t LeastCodedBytes() const;
  // After the header: false for an arithmetic-coded picture above the cut-picture bound
  // whose data falls short of it. Arithmetic coding spends next to nothing on a flat picture
  // (a blank 16000 x 16000 frame codes in a few bytes), so no byte count bounds it; but the
  // data's end does. When the stream ends inside the first scan (no marker closes it), the
  // scan is decoded once at an eighth of the size into a row of its own, on the bytes up to
  // its last one that is not zero (zeros past the end are what the decoder makes up from),
  // and the picture refused when they end before half its rows. A first scan closed by a
  // marker, or a picture at or below the bound, needs no decode. Measured once; Start
  // refuses such a picture too.
  bool ArithDataReachesPicture();
  // libjpeg's own state, for decoders that take its settings (nil without a source).
  const jpeg_decompress_struct* Info() const;
  void Finish();
  std::vector<TIELibJpegMarker> Markers() const;

 private:
  void Check(int ok);
  IPtr<TIELibJpegErrorHandler> fHandler;
  IPtr<TIELibStream> fStream, fOldStream;
  iej_decomp* fD = nullptr;
  int64_t fStart = -1;     // the image stream's position at SetSource (-1 unknown)
  int8_t fArithReach = -1;  // ArithDataReachesPicture's answer (-1 not measured)
};

class TIELibJpegCompressor : public TInterfacedObject {
 public:
  explicit TIELibJpegCompressor(IPtr<TIELibJpegErrorHandler> Handler);
  ~TIELibJpegCompressor() override;
  void SetDestination(IPtr<TIELibStream> Stream);
  // Input colour space: ielibRGB rows are B,G,R unless the JPEG colour space is RGB too.
  void SetImage(int32_t Width, int32_t Height, int32_t InputComponents, int32_t InputColorSpace);
  void SetDefaults();
  void SetJpegColorSpace(int32_t Code);
  // Unit 0 none, 1 inch, 2 cm; densities clamped to 1..65535.
  void SetDensity(int32_t Unit, int32_t X, int32_t Y);
  void SetDCTMethod(int32_t Method);
  void SetOptimalCoding(bool Value);
  void SetSmoothing(int32_t Value);
  void SetQuality(int32_t Quality);
  void SetSampling(int32_t Component, int32_t H, int32_t V);
  void SetAdobeMarker(bool Value);
  void SimpleProgression();
  void Start();
  void WriteMarker(int32_t Code, const uint8_t* Data, uint32_t Length);
  int32_t NextRow() const;
  void WriteRows(uint8_t** Rows, int32_t Count);
  void Finish();

 private:
  void Check(int ok);
  IPtr<TIELibJpegErrorHandler> fHandler;
  IPtr<TIELibStream> fStream;
  iej_comp* fC = nullptr;
  int32_t fInputColorSpace = ielibRGB;
};

// ---- PNG ----

// I/O callbacks of the PNG objects, called with the I/O pointer they were set with. They
// never throw; they return the bytes moved.
using TIELibPNGReadFunc = size_t (*)(void* IOPtr, void* Buffer, size_t Count) noexcept;
using TIELibPNGWriteFunc = size_t (*)(void* IOPtr, const void* Buffer, size_t Count) noexcept;

// One text chunk: Latin text (tEXt, zTXt) as its single-byte string, international text
// (iTXt) as UTF-8.
struct TIELibPNGText {
  std::string Key, Text;
  bool International = false;
};

struct iep_png;

// Reads one PNG. Every failure (a short read, an error of the library) raises
// EIESilentAbort after the call; a library error also sets the error flag first.
class TIELibPNGReader : public TInterfacedObject {
 public:
  // ChunkLimit: the most memory one ancillary chunk may take, inflated text included.
  TIELibPNGReader(std::atomic<bool>* ErrorPtr, size_t ChunkLimit);
  ~TIELibPNGReader() override;
  bool Valid() const { return fP != nullptr; }
  void SetReadFunc(void* IOPtr, TIELibPNGReadFunc Func);
  void* IOPtr() const { return fIOPtr; }
  void ReadInfo();
  void GetIHDR(uint32_t& Width, uint32_t& Height, int32_t& BitDepth, int32_t& ColorType, int32_t& InterlaceMethod,
               int32_t& CompressionMethod, int32_t& FilterMethod);
  std::vector<TIELibPNGText> Texts();
  // The file's background at 8 bits, or Default without a bKGD chunk.
  TIECodecColor Background(const TIECodecColor& Default);
  void PaletteToRGB();
  void ExpandGray();
  void Strip16();
  void Packing();
  void GrayToRGB();
  void BGR();
  void TRNSToAlpha();
  void Swap16();
  int32_t InterlaceHandling();
  void UpdateInfo();
  uint32_t XPixelsPerMeter();
  uint32_t YPixelsPerMeter();
  std::vector<TIECodecColor> Palette();
  int32_t InterlaceMethod();
  int32_t Channels();
  int64_t RowBytes();
  void ReadRow(uint8_t* Row);
  void ReadEnd();
  // The palette's tRNS alpha values (empty without the chunk).
  std::vector<uint8_t> Transparency();
  // Whether the file has a tRNS chunk, of any colour type (known after ReadInfo).
  bool HasTransparency();
  // The transparent grey of a grey picture's tRNS chunk, as stored (all its bits); false
  // for other colour types and without the chunk.
  bool TransparentGray(uint16_t& Gray);
  // Whether the stream ran out: the file was cut short rather than damaged.
  bool CutShort() const;

 private:
  void Check(int ok);
  void Transform(int Code);
  std::atomic<bool>* fErrorPtr;
  iep_png* fP = nullptr;
  void* fIOPtr = nullptr;
  TIELibPNGReadFunc fRead = nullptr;
  static size_t ReadThunk(void* ctx, void* buf, size_t n) noexcept;
};

// Writes one PNG. An error of the library raises EInvalidGraphic "Error on creating PNG"
// after the call. After a short write nothing more reaches the stream.
class TIELibPNGWriter : public TInterfacedObject {
 public:
  TIELibPNGWriter();
  ~TIELibPNGWriter() override;
  bool Valid() const { return fP != nullptr; }
  void SetWriteFunc(void* IOPtr, TIELibPNGWriteFunc Func);
  void SetPalette(const std::vector<TIECodecColor>& Entries);
  void SetTransparency(const std::vector<uint8_t>& Alpha);
  // The tRNS chunk of a grey picture: the sample (at the picture's depth) that is transparent.
  void SetTransparentGray(uint16_t Gray);
  void SetIHDR(uint32_t Width, uint32_t Height, int32_t BitDepth, int32_t ColorType, int32_t InterlaceMethod);
  // Unit 1: per metre.
  void SetPHYs(uint32_t X, uint32_t Y, int32_t Unit);
  void SetFilter(int32_t Mask);
  // Index for palette images, Gray for gray ones, the colour for the others.
  void SetBackground(int32_t Index, const TIECodecColor& Color, int32_t Gray);
  void SetCompressionLevel(int32_t Level);
  void SetBGR();
  void SetText(const std::vector<TIELibPNGText>& Texts);
  void WriteInfo();
  int32_t InterlaceHandling();
  void WriteRow(const uint8_t* Row);
  void WriteEnd();
  bool WriteFailed() const;

 private:
  void Check(int ok);
  iep_png* fP = nullptr;
  void* fIOPtr = nullptr;
  TIELibPNGWriteFunc fWrite = nullptr;
  static size_t WriteThunk(void* ctx, const void* buf, size_t n) noexcept;
};

// ---- JPEG 2000 ----

// Image families: 1 gray, 2 RGB, 3 YCbCr (0: none of these). Component types: 0, 1, 2
// the colour channels, 0x8000 opacity.
enum : int32_t { ielibJ2KGray = 1, ielibJ2KRGB = 2, ielibJ2KYCbCr = 3, ielibJ2KOpacity = 0x8000 };

// One component of an image to be made: origin, step, size, precision, signedness.
struct TIELibJP2KComponentParams {
  int32_t X0 = 0, Y0 = 0, DX = 1, DY = 1, Width = 0, Height = 0, Precision = 8;
  bool Signed = false;
};

class TIELibJP2KImage;

// Rows x Columns samples, either its own or a view of a whole component of an image
// (which it then keeps alive).
class TIELibJP2KMatrix : public TInterfacedObject {
 public:
  TIELibJP2KMatrix(int32_t Rows, int32_t Columns);
  int32_t Rows() const { return fRows; }
  int32_t Columns() const { return fCols; }
  // Samples of signed components come shifted to unsigned (by half their range).
  int32_t Get(int32_t Row, int32_t Column) const { return fData[int64_t(Row) * fCols + Column] + fOffset; }
  const int32_t* Row(int32_t Row) const { return fData + int64_t(Row) * fCols; }
  int32_t Offset() const { return fOffset; }

 private:
  friend class TIELibJP2KImage;
  int32_t fRows, fCols;
  std::vector<int32_t> fOwn;
  const int32_t* fData = nullptr;
  int32_t fOffset = 0;
  IPtr<TIELibJP2KImage> fView;
};

// The top 8 (16) bits of a sample of Prec bits (1..31): precisions below scale up.
inline uint8_t IELibJ2KTop8(int32_t V, int32_t Prec) { return uint8_t((uint32_t(V) << (32 - Prec)) >> 24); }
inline uint16_t IELibJ2KTop16(int32_t V, int32_t Prec) { return uint16_t((uint32_t(V) << (32 - Prec)) >> 16); }

struct opj_image;

// An image of integer components, decoded or to be encoded.
class TIELibJP2KImage : public TInterfacedObject {
 public:
  explicit TIELibJP2KImage(opj_image* Image) : fImage(Image) {}
  ~TIELibJP2KImage() override;
  int32_t Width() const;
  int32_t Height() const;
  int32_t ComponentCount() const;
  // Gray for an unspecified space with one or two components, RGB with more.
  int32_t Family() const;
  // The component of a type; a value above 255 when there is none.
  int32_t ComponentIndex(int32_t Type) const;
  int32_t Precision(int32_t Index) const;
  bool Signed(int32_t Index) const;
  int32_t ComponentWidth(int32_t Index) const;
  int32_t ComponentHeight(int32_t Index) const;
  // The component's top-left corner counted from the image origin, on the reference grid.
  int32_t TopLeftX(int32_t Index) const;
  int32_t TopLeftY(int32_t Index) const;
  int32_t StepX(int32_t Index) const;
  int32_t StepY(int32_t Index) const;
  // Width x Height samples from (X, Y) of a component into Matrix.
  void ReadComponent(int32_t Index, int32_t X, int32_t Y, int32_t Width, int32_t Height, TIELibJP2KMatrix& Matrix);
  void SetComponentType(int32_t Index, int32_t Type);
  void SetSample(int32_t Component, int32_t X, int32_t Y, int32_t Value);
  // Row Row of components 0-2 from B,G,R bytes (scaled to MaxValue), of component 3 from
  // Alpha when given.
  void SetColorRow(int32_t Width, int32_t Row, const uint8_t* BGR, const uint8_t* Alpha, int32_t MaxValue);
  opj_image* Image() const { return fImage; }

 private:
  void CheckIndex(int32_t Index) const;
  opj_image* fImage;
};

// ---- camera RAW ----

// The settings of one RAW decode, as the option words of a command line: between the
// first word "par.000" and the last "par.111" (which stand for the program and the file)
// "-i" identify only, "-4" 16-bit linear output, "-h" half size, "-q N" interpolation
// quality, "-a" automatic and "-w" camera white balance, "-b F" brightness, "-e" the
// embedded thumbnail. Empty words are passed over; options naming files and unknown
// ones make the decode give no result.
class TIELibRAWDecoder : public TInterfacedObject {
 public:
  void AddOption(const std::string& Option) { fOptions.push_back(Option); }
  const std::vector<std::string>& Options() const { return fOptions; }

 private:
  std::vector<std::string> fOptions;
};

// Told the percentage done; false cancels the library's work.
using TIELibRAWProgress = bool (*)(void* Data, int32_t Percent);

// What a RAW decode gave: its sizes and, unless it only identified, the picture.
class TIELibRAWResult : public TInterfacedObject {
 public:
  enum : int32_t { riWidth = 0, riHeight = 1, riFullWidth = 2, riFullHeight = 3, riDepth = 4 };
  // 0/1 the output size, 2/3 the full size, 4 the sample depth (0: 8 bits, 1: 16 bits);
  // 0 for other indexes and after a failed decode.
  int32_t Info(int32_t Index) const { return Index >= 0 && Index < 5 ? fInfo[Index] : 0; }
  bool HasImage() const { return !fPixels.empty(); }
  // Row Row into Buffer as the bitmap holds it: 8-bit B,G,R or 16-bit R,G,B per pixel.
  void CopyRow(int32_t Row, void* Buffer) const;

 private:
  friend class TIELib;
  int32_t fInfo[5] = {0, 0, 0, 0, 0};
  std::vector<uint8_t> fPixels;  // rows top to bottom, in the row layout of CopyRow
};

// The library's root.
class TIELib : public TInterfacedObject {
 public:
  IPtr<TIELibStream> StreamFromProvider(IPtr<TIEExtraCustomStreamProvider> Provider);
  IPtr<TIELibJpegErrorHandler> JpegErrorHandler(std::atomic<bool>* Aborting);
  IPtr<TIELibJpegDecompressor> JpegDecompressor(IPtr<TIELibJpegErrorHandler> Handler);
  IPtr<TIELibJpegCompressor> JpegCompressor(IPtr<TIELibJpegErrorHandler> Handler);
  // Nil when the reader cannot be created.
  IPtr<TIELibPNGReader> PNGReader(std::atomic<bool>* ErrorPtr);
  IPtr<TIELibPNGWriter> PNGWriter();
  // 0 when Count bytes of the PNG signature from Start match Bytes.
  int32_t PNGSigCmp(const uint8_t* Bytes, int32_t Start, int32_t Count);
  void J2KStartup();
  void J2KShutdown();
  // A JP2 file or J2K code stream through a read buffer of 8192 bytes; nil when it cannot
  // be decoded, or when its size, component or tile counts lie beyond the image limits
  // (checked after the header, before any sample is decoded).
  IPtr<TIELibJP2KImage> J2KDecode(IPtr<TIELibStream> Stream);
  // Family 1 gray or 2 RGB.
  IPtr<TIELibJP2KImage> J2KImage(int32_t Count, const std::vector<TIELibJP2KComponentParams>& Params, int32_t Family);
  std::vector<TIELibJP2KComponentParams> J2KComponentParams(int32_t Count);
  IPtr<TIELibJP2KMatrix> J2KMatrix(int32_t Rows, int32_t Columns);
  // Width 8-bit B,G,R pixels of row Row from three matrices of the given precisions (the
  // top 8 bits of each sample).
  void J2KPackRow(const TIELibJP2KMatrix& B, const TIELibJP2KMatrix& G, const TIELibJP2KMatrix& R, int32_t Row,
                  int32_t PrecB, int32_t PrecG, int32_t PrecR, uint8_t* Out, int32_t Width, bool Flag);
  // Format 0 JP2 file, 1 J2K code stream, through a write buffer of 8192 bytes. Options:
  // "rate=R" the coded size as a fraction of the raw samples (1 and above lossless) and
  // "prg=" lrcp or rlcp.
  void J2KEncode(IPtr<TIELibStream> Stream, TIELibJP2KImage& Image, int32_t Format, const std::string& Options);
  IPtr<TIELibRAWDecoder> RAWDecoder();
  // Decodes the camera RAW file of Stream with Decoder's options. Never nil: a file the
  // library does not know, a damaged one, sizes beyond the image limits (checked after the
  // header, before anything is unpacked), bad options or a cancel by Progress give a
  // result without image (and zero sizes, unless it was identified).
  IPtr<TIELibRAWResult> RAWDecode(IPtr<TIELibStream> Stream, TIELibRAWDecoder& Decoder, TIELibRAWProgress Progress,
                                  void* ProgressData);
};
