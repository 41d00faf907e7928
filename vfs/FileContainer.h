// The file container: one payload file with a JSON header in a DNF file (format 0x1501).
// The header records facts about the payload ("meta"."ext": the extension it had) and a
// salted MD5 checksum of itself ("c"), so that an edited header is rejected.
//
// Chunks, in any order: 0x100 extra data (one sub-chunk, for subclasses), 0x101 the header
// (one sub-chunk: 0xF4659D39, 0xD3DBC3A9, the JSON text as a DNF string), 0x102 the
// content (one sub-chunk: int64 ContentSize and the payload). Others are skipped.
//
// The checksum is the lower-case hexadecimal MD5 of the UTF-8 text made of the header
// written as compact, escaped JSON with "c" set to "", followed by FileContainerSalt.
#pragma once

#include <cstdint>
#include <string>

#include "framework/DNFStreamInt.h"
#include "framework/StreamImp.h"
#include "framework/SysUtils.h"
#include "json/jsonobject.h"

inline constexpr int32_t FileContainerFormat = 0x1501;
inline constexpr int32_t FileContainerChunkExtra = 0x100;
inline constexpr int32_t FileContainerChunkHeader = 0x101;
inline constexpr int32_t FileContainerChunkContent = 0x102;
inline constexpr uint32_t FileContainerMagic1 = 0xF4659D39u;
inline constexpr uint32_t FileContainerMagic2 = 0xD3DBC3A9u;
// Ten characters, the fifth a control character.
inline constexpr char FileContainerSalt[] = "dnPw\x1F" "kC9#q";

class TFileContainerBase : public TObject {
 public:
  class TFileContainerException : public Exception {
   public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "TFileContainerException"; }
  };

  struct THeader {
    IPtr<IJsonObject> JSON;
    // The "meta" object, put there (empty) first when it is missing.
    IPtr<IJsonObject> Meta();
    // Sets "c" to the checksum of the header.
    void CalcHash();
    // Whether "c" holds the checksum; the header is left as it was either way. False for
    // a header that is not a JSON object.
    bool CheckHash();
  };

  TFileContainerBase();
  THeader& Header() { return FHeader; }
  std::string GetOriginalFileExt();
  void SetOriginalFileExt(const std::string& Value);

 protected:
  THeader FHeader;
};

// Reads a container once: Source, Execute, then Header, OriginalFileExt and Content.
class TFileContainerReader : public TFileContainerBase {
 public:
  // The file, read-only, others may read and write it.
  TFileContainerReader& Source(const std::string& Filename);
  TFileContainerReader& Source(TStream* Stream, bool OwnsStream);
  TFileContainerReader& Source(IPtr<IStream> Stream);

  // Reads the container; true when its content was read and no header was rejected.
  // Nothing is raised: a damaged container answers what was read before the damage.
  bool Execute();
  // The payload (nil before a successful Execute); it stays usable afterwards and keeps
  // the source alive.
  IPtr<IStream> Content() const { return FContentStream; }
  // A new plain stream over Content, owned by the caller; nullptr without content.
  TStream* ContentAsTStream() const;
  // The reader's state: {"header": the header, "originalFileExt": its extension,
  // "contentSize": the payload's size or -1}.
  IPtr<IJsonObject> ToJson();

 protected:
  // Reads the extra-data sub-chunk; nothing in the base.
  virtual void DoReadExtraData(const IPtr<IDNFStream>& DNF);
  // A stream that yields the decoded bytes of the one given (which it then owns); the
  // base returns it unchanged.
  virtual TStream* DoFilterStream(TStream* Stream);
  // Called just before a header is rejected.
  virtual void DoInvalidHeader();
  // Called at the start of Execute.
  virtual void DoBeforeExecute();

 private:
  void ReadExtraChunk(const IPtr<IDNFStream>& DNF);
  void ReadHeaderChunk(const IPtr<IDNFStream>& DNF);
  void ReadContentChunk(const IPtr<IDNFStream>& DNF);
  // A window of Size bytes at the source's position, through the filter.
  IPtr<IStream> ReadSubStream(const IPtr<IDNFStream>& DNF, int64_t Size);

  IPtr<IStream> FSourceStream;
  IPtr<IStream> FContentStream;
};
