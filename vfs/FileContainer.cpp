/*
 * Reads a container chunk by chunk, verifies its header and exposes the payload as a stream. After
 * a Source call sets FSourceStream, Execute walks the chunks and hands each known type to its
 * reader; header and content both pass through ReadSubStream, where a subclass can decode them.
 * The payload is not copied: FContentStream is a window on the source. THeader computes and checks
 * the checksum that decides whether the container is accepted.
 */
#include "vfs/FileContainer.h"

#include "framework/DNFStreamImp.h"
#include "vfs/CryptographyTools.h"

namespace {
constexpr const char* kHeaderMismatch = "Header Checksum doesn't match";
}

// ---- THeader ------------------------------------------------------------------------

IPtr<IJsonObject> TFileContainerBase::THeader::Meta() {
  if (!JSON) JSON = TJsonObject::Create(stObject);
  IPtr<IJsonObject> meta = JSON->GetO("meta");
  // A "meta" of another type is replaced by an empty object, so callers can write into the result.
  if (!meta || !meta->IsType(stObject)) {
    meta = TJsonObject::Create(stObject);
    JSON->PutO("meta", meta);
  }
  return meta;
}

void TFileContainerBase::THeader::CalcHash() {
  if (!JSON) JSON = TJsonObject::Create(stObject);
  // Emptied first, so that the checksum does not depend on the one stored before and comes out the
  // same when repeated.
  JSON->PutS("c", "");
  std::string text = JSON->AsJSon(false, true) + FileContainerSalt;
  JSON->PutS("c", CalcStringMD5(text));
}

bool TFileContainerBase::THeader::CheckHash() {
  if (!JSON || !JSON->IsType(stObject)) return false;
  IPtr<IJsonObject> stored = JSON->GetO("c");
  // Copied now because CalcHash overwrites "c" with the fresh value, which is then compared with
  // this one.
  std::string before = stored && stored->IsType(stString) ? stored->AsString() : std::string();
  bool wasString = stored && stored->IsType(stString);
  CalcHash();
  if (wasString && JSON->GetS("c") == before) return true;
  // On a mismatch the original value goes back, whatever its type, or "c" is removed if there was
  // none. After a match it already holds the same text.
  if (stored)
    JSON->PutO("c", stored);
  else
    JSON->Delete("c");
  return false;
}

// ---- TFileContainerBase -------------------------------------------------------------

TFileContainerBase::TFileContainerBase() { FHeader.JSON = TJsonObject::Create(stObject); }

// Goes through Meta(), so even this getter can add an empty "meta" and thereby change the text the
// checksum covers.
std::string TFileContainerBase::GetOriginalFileExt() { return FHeader.Meta()->GetS("ext"); }

// Does not renew "c"; CalcHash must run after the last change to the header.
void TFileContainerBase::SetOriginalFileExt(const std::string& Value) { FHeader.Meta()->PutS("ext", Value); }

// ---- TFileContainerReader -----------------------------------------------------------

TFileContainerReader& TFileContainerReader::Source(const std::string& Filename) {
  FSourceStream = StreamToIStream(new TFileStream(Filename, fmOpenRead | fmShareDenyNone), true);
  return *this;
}

TFileContainerReader& TFileContainerReader::Source(TStream* Stream, bool OwnsStream) {
  FSourceStream = StreamToIStream(Stream, OwnsStream);
  return *this;
}

TFileContainerReader& TFileContainerReader::Source(IPtr<IStream> Stream) {
  FSourceStream = std::move(Stream);
  return *this;
}

void TFileContainerReader::DoReadExtraData(const IPtr<IDNFStream>&) {}
TStream* TFileContainerReader::DoFilterStream(TStream* Stream) { return Stream; }
void TFileContainerReader::DoInvalidHeader() {}
void TFileContainerReader::DoBeforeExecute() {}

bool TFileContainerReader::Execute() {
  bool result = false;
  try {
    DoBeforeExecute();
    // Tested after DoBeforeExecute, so that a subclass can still set the source there.
    if (!FSourceStream) return false;
    IPtr<IDNFStream> dnf = Make<TDNFStreamImp>();
    dnf->SetBaseStream(FSourceStream, ssStreamOpenRead);
    if (dnf->GetFormat() != FileContainerFormat) return false;
    while (!dnf->Eof()) {
      TDNFChunkHeader h;
      dnf->BeginReadChunk(h);
      switch (h.Type_) {
        case FileContainerChunkExtra: ReadExtraChunk(dnf); break;
        case FileContainerChunkHeader: ReadHeaderChunk(dnf); break;
        case FileContainerChunkContent:
          ReadContentChunk(dnf);
          result = true;
          break;
        default: break;
      }
      // Moves to the end of the chunk however much of it was read, which is also how unknown types
      // are passed over.
      dnf->SkipChunk();
    }
  } catch (const TFileContainerException&) {
    // A rejected header makes the whole container unusable, also when its content came
    // first.
    FContentStream = nullptr;
    return false;
  } catch (...) {
  }
  // A damaged content chunk after a good one leaves no content: then there is nothing to
  // answer True for.
  return result && FContentStream;
}

void TFileContainerReader::ReadExtraChunk(const IPtr<IDNFStream>& DNF) {
  DNF->BeginReadSubChunk();
  DoReadExtraData(DNF);
  // Skips whatever the hook left unread, so an override need not consume the whole sub-chunk.
  DNF->SkipSubChunk();
}

IPtr<IStream> TFileContainerReader::ReadSubStream(const IPtr<IDNFStream>& DNF, int64_t Size) {
  // The window starts at the source's current position, so this must be called exactly where the
  // wanted bytes begin, before anything else is read through DNF.
  auto* window = New<TPartialStream>(new TIStreamWrapper(FSourceStream), FSourceStream->GetPosition(), Size, true);
  window->SetOwnsStream(true);
  // Holds a reference to the window while the filter runs and serves as the result when the filter
  // returns it unchanged.
  IPtr<IStream> keep(static_cast<IStream*>(window));
  TStream* filtered = DoFilterStream(window);
  IPtr<IStream> s;
  if (filtered == window)
    s = keep;
  else if (filtered)
    s = StreamToIStream(filtered, true);
  // A filter that returns nullptr raises the same exception type as a bad header, so Execute drops
  // the content as well.
  if (!s) throw TFileContainerException("No stream");
  DNF->Skip(s->GetSize());
  return s;
}

void TFileContainerReader::ReadHeaderChunk(const IPtr<IDNFStream>& DNF) {
  int32_t n = DNF->BeginReadSubChunk();
  IPtr<IStream> s = ReadSubStream(DNF, n);
  IPtr<IDNFStream> inner = Make<TDNFStreamImp>();
  inner->SetBaseStream(s, ssSimpleStream);
  bool magic = inner->ReadCardinal() == FileContainerMagic1;
  // The second word is read only when the first one matched.
  magic = magic && inner->ReadCardinal() == FileContainerMagic2;
  if (!magic) {
    DoInvalidHeader();
    throw TFileContainerException(kHeaderMismatch);
  }
  // Stored before the check, so Header() still shows a rejected header afterwards. Text that does
  // not yield a JSON object fails in CheckHash.
  FHeader.JSON = TJsonObject::ParseString(inner->ReadString(), true, false);
  inner->SetBaseStream(nullptr, ssNoStream);
  DNF->SkipSubChunk();
  if (!FHeader.CheckHash()) {
    DoInvalidHeader();
    throw TFileContainerException(kHeaderMismatch);
  }
}

void TFileContainerReader::ReadContentChunk(const IPtr<IDNFStream>& DNF) {
  // Dropped first, so a damaged second content chunk does not leave the payload of the first one
  // in place.
  FContentStream = nullptr;
  int32_t n = DNF->BeginReadSubChunk();
  int64_t contentSize = DNF->ReadInt64();
  // The payload lies inside its sub-chunk.
  if (contentSize < 0 || contentSize > int64_t(n) - 8) throw EDNFError::FromCode(DNF_WrongChunkHeader);
  IPtr<IStream> s = ReadSubStream(DNF, contentSize);
  DNF->SkipSubChunk();
  // Set only after the sub-chunk was skipped without an error.
  FContentStream = s;
}

TStream* TFileContainerReader::ContentAsTStream() const {
  return FContentStream ? new TIStreamWrapper(FContentStream) : nullptr;
}

IPtr<IJsonObject> TFileContainerReader::ToJson() {
  IPtr<IJsonObject> r = TJsonObject::Create(stObject);
  // A clone, so that changes to the report do not reach the reader's header.
  r->PutO("header", FHeader.JSON ? FHeader.JSON->Clone() : TJsonObject::Create(stNull));
  // Read without creating "meta": the state is reported, not changed.
  r->PutS("originalFileExt", FHeader.JSON ? FHeader.JSON->GetS("meta.ext") : std::string());
  r->PutI("contentSize", FContentStream ? FContentStream->GetSize() : -1);
  return r;
}
