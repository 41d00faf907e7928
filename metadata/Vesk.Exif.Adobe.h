// Photoshop image resource blocks (inside APP13 segments and PSD files), the enumerator
// that reads consecutive blocks from a stream, the PSD header parser that enumerates the
// resource section, and the writers of APP13 segments, PSD headers and resource sections.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/GenericInterfaceListInt.h"
#include "metadata/Vesk.Exif.h"

enum TAdobeColorMode : uint16_t {
  cmMonochrome = 0,
  cmGrayscale = 1,
  cmIndexed = 2,
  cmRGB = 3,
  cmCMYK = 4,
  cmMultichannel = 5,
  cmHalftone = 6,
  cmLAB = 7
};

struct TPSDHeaderInfo {
  int32_t Width = 0;
  int32_t Height = 0;
  uint16_t Channels = 0;
  uint16_t Depth = 0;
  // Stored as read, without mapping, and written back as stored.
  TAdobeColorMode ColorMode = cmMonochrome;
  TBytes PaletteData;
};

struct TPSDInfo {
  TPSDHeaderInfo Header;
  // Each including its own 4-byte length field.
  int64_t ResourceSectionSize = 0;
  int64_t LayersSectionSize = 0;
  // Where the resource section's length field stands, from the PSD start.
  int64_t ResourceSectionOffset() const { return 30 + int64_t(Header.PaletteData.size()); }
  int64_t LayersSectionOffset() const { return ResourceSectionOffset() + ResourceSectionSize; }
};

inline constexpr uint16_t AdobeIPTCTypeID = 0x0404;
inline constexpr uint16_t AdobeExifTypeID = 0x0422;
inline constexpr uint16_t AdobeXMPTypeID = 0x0424;

class TAdobeBlock : public TMetadataBlock, public virtual IAdobeResBlock {
 public:
  TAdobeBlock();
  explicit TAdobeBlock(TStream& AStream);
  TAdobeBlock(const std::string& ASignature, uint16_t ATypeID, const std::string& AName,
              IStreamPersist* ADataSource);
  PWK_QUERY_INTERFACES(TMetadataBlock, IAdobeResBlock)

  void Clear();
  bool HasExifID() override { return FTypeID == AdobeExifTypeID; }
  bool HasIPTCID() override { return FTypeID == AdobeIPTCTypeID; }
  bool HasXMPID() override { return FTypeID == AdobeXMPTypeID; }

  std::string GetSignature() override { return FSignature; }
  // Filled up with blanks or cut to 4 characters.
  void SetSignature(const std::string& Value) override;
  uint16_t GetTypeID() override { return FTypeID; }
  void SetTypeID(uint16_t Value) override { FTypeID = Value; }
  std::string GetName() override { return FName; }
  void SetName(const std::string& Value) override { FName = Value; }
  int32_t TotalSize() override;
  bool LoadedCleanly() override { return FLoadedCleanly; }
  // Reads as much of a block as is there; LoadedCleanly tells whether all of it was.
  void LoadFromStream(TStream& Stream) override;
  void SaveToStream(TStream& Stream) override;

 private:
  bool FLoadedCleanly = true;
  std::string FSignature = "    ";
  uint16_t FTypeID = 0;
  std::string FName;
};

// Reads blocks from the stream's position up to its size (or a narrower range).
class TAdobeResBlockEnumerator : public TInterfacedObject, public virtual IAdobeResBlockEnumerator {
 public:
  // AStream may be nil: an enumerator that yields nothing.
  TAdobeResBlockEnumerator(TStream* AStream, TStreamOwnership AStreamOwnership);
  ~TAdobeResBlockEnumerator() override;
  PWK_QUERY_INTERFACES(TInterfacedObject, IAdobeResBlockEnumerator)

  IPtr<IAdobeResBlock> Current() override { return FCurrent; }
  // A block that did not load cleanly is still returned, and is the last one.
  bool MoveNext() override;
  TStream* Stream() const { return FStream; }
  // Holds the owner of a borrowed stream for as long as the enumerator lives.
  void KeepAlive(IPtr<IInterface> Owner) { FKeepAlive = std::move(Owner); }

 protected:
  void ReleaseStream();

  IPtr<IAdobeResBlock> FCurrent;
  int64_t FNextPos = 0;
  int64_t FPosTooFar = 0;
  TStream* FStream = nullptr;
  TStreamOwnership FStreamOwnership = soReference;
  IPtr<IInterface> FKeepAlive;
};

struct IAdobeResBlockParser : virtual IInterface {
  PWK_INTERFACE_NOGUID(IInterface);
  virtual IPtr<IAdobeResBlockEnumerator> GetEnumerator() = 0;
};

// Reads a PSD header into Info and enumerates the blocks of its image resources section.
class TAdobeResBlockParser : public TAdobeResBlockEnumerator, public virtual IAdobeResBlockParser {
 public:
  // EInvalidPSDHeader for another signature or a bad section length, EReadError for a
  // truncated header or palette; an owned stream is freed when construction fails.
  TAdobeResBlockParser(TStream* AStream, TStreamOwnership AStreamOwnership, TPSDInfo& Info);
  PWK_QUERY_INTERFACES(TAdobeResBlockEnumerator, IAdobeResBlockParser)
  IPtr<IAdobeResBlockEnumerator> GetEnumerator() override {
    return IPtr<IAdobeResBlockEnumerator>(static_cast<IAdobeResBlockEnumerator*>(this));
  }
};

IPtr<IAdobeResBlock> CreateAdobeBlock(uint16_t TypeID, IStreamPersist* DataSource);
// An APP13 segment: "Photoshop 3.0" NUL, then every block in order.
IPtr<IJPEGSegment> CreateAdobeApp13Segment(const std::vector<IPtr<IAdobeResBlock>>& Blocks);
// Items without IAdobeResBlock raise EIntfCastError.
IPtr<IJPEGSegment> CreateAdobeApp13Segment(IInterfaceList& Blocks);
bool StartsWithPSDSignature(TStream& Stream);
IPtr<IAdobeResBlockParser> CreateAdobeResBlockParser(TStream* Stream, TPSDInfo& Info,
                                                     TStreamOwnership StreamOwnership = soReference);
void WritePSDHeader(TStream& Stream, const TPSDInfo& Info);
// The section length, then the assigned blocks (list items that are not blocks are skipped).
void WriteAdobeResBlocks(TStream& Stream, const std::vector<IPtr<IAdobeResBlock>>& Blocks);
void WriteAdobeResBlocks(TStream& Stream, IInterfaceList& Blocks);
