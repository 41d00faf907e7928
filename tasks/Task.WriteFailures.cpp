/*
 * Words failed file operations for the user, writes whole files and collects the failures of a
 * request. The text functions take an errno value, which the caller has to save right after the
 * failing call. A write reports its failure as such a text, and the collector can put the first
 * one, with a count of the rest, into a JSON reply.
 */
#include "tasks/Task.WriteFailures.h"

#include <cerrno>
#include <cstring>

#include "framework/SysUtils.h"
#include "platform/SafeReplace.h"

namespace {

// Without an error number the cause reads "?", since strerror(0) would describe a success.
std::string Cause(int Error) { return Error ? std::string(std::strerror(Error)) : std::string("?"); }

}  // namespace

std::string CannotWriteFile(const std::string& File, int Error) {
  return Format(LoadResString("Die Datei \"%s\" kann nicht geschrieben werden: %s"), File, Cause(Error));
}

std::string CannotDeleteFile(const std::string& File, int Error) {
  return Format(LoadResString("Die Datei \"%s\" kann nicht gelöscht werden: %s"), File, Cause(Error));
}

std::string CannotCreateFolder(const std::string& Folder, int Error) {
  return Format(LoadResString("Das Verzeichnis \"%s\" kann nicht erstellt werden: %s"), Folder, Cause(Error));
}

std::string CannotRemoveFolder(const std::string& Folder, int Error) {
  return Format(LoadResString("Das Verzeichnis \"%s\" kann nicht gelöscht werden: %s"), Folder, Cause(Error));
}

std::string CannotCopyFile(const std::string& Source, const std::string& Target, int Error) {
  return Format(LoadResString("Die Datei \"%s\" kann nicht nach \"%s\" kopiert werden: %s"), Source, Target,
                Cause(Error));
}

std::string CannotMoveFile(const std::string& Source, const std::string& Target, int Error) {
  return Format(LoadResString("Die Datei \"%s\" kann nicht nach \"%s\" verschoben werden: %s"), Source, Target,
                Cause(Error));
}

bool WriteWholeFile(const std::string& FileName, const std::string& Text, std::string& Error) {
  Error.clear();
  int err = 0;
  {
    PlatformFiles::TSafeReplace replace;
    // Each step runs only if the one before it succeeded, and errno is copied at once because
    // later calls may overwrite it.
    if (!replace.Begin(FileName))
      err = errno;
    else if (!PlatformFiles::WriteAll(replace.Fd(), Text.data(), Text.size()))
      err = errno;
    else if (!replace.Commit())
      err = errno;
    if (err) {
      // Built while replace still exists, as its note becomes part of the text.
      Error = replace.WithFailureNote(CannotWriteFile(FileName, err));
      // The temporary file goes with replace; the cause stays the one of the write.
    }
  }
  return Error.empty();
}

bool SaveJsonFile(const IPtr<IJsonObject>& Json, const std::string& FileName, std::string& Error) {
  // A nil object is saved as the JSON literal null, so the file still holds valid JSON.
  const std::string text = Json ? Json->AsJSon(false, true) : std::string("null");
  return WriteWholeFile(FileName, text, Error);
}

void TWriteFailures::Add(const std::string& Text) {
  // Later texts are counted but not kept.
  if (FCount++ == 0) FFirst = Text;
}

std::string TWriteFailures::Text() const {
  // No failure gives an empty text and one gives just its own; three give the first followed by "
  // (und 2 weitere)".
  if (FCount <= 1) return FFirst;
  return FFirst + Format(LoadResString(" (und %d weitere)"), FCount - 1);
}

void TWriteFailures::AddTo(IPtr<IJsonObject>& Reply) const {
  if (!Any()) return;
  // A reply that is an array or a plain value cannot hold the "error" member, so a new object
  // takes its place and the old content is dropped.
  if (!Reply || Reply->GetDataType() != stObject) Reply = TJsonObject::Create(stObject);
  IPtr<IJsonObject> error = TJsonObject::Create(stObject);
  error->PutI("code", WriteFailedCode);
  error->PutS("extra", Text());
  Reply->PutO("error", error);
}
