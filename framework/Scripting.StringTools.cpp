#include "framework/Scripting.StringTools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "framework/Classes.h"
#include "framework/EncodingTools.h"
#include "framework/StreamImp.h"
#include "framework/StreamInt.h"
#include "platform/SafeReplace.h"

namespace {

// Writes bytes to a new file beside the target and renames it over the target (a link
// stays a link, the mode and owner stay the old file's). Raises EFCreateError on failure;
// when the failure came while the file was written in place, Touched is set to true and the
// error says what became of the file.
void ReplaceFileContents(const std::string& FileName, const std::string& Bytes, bool& Touched) {
  PlatformFiles::TSafeReplace replace;
  if (!replace.Begin(FileName)) throw EFCreateError(Format(RTLConsts::SFCreateErrorEx, FileName, std::strerror(errno)));
  auto fail = [&](int err) {
    Touched = !replace.FailureNote().empty();
    throw EFCreateError(replace.WithFailureNote(Format(RTLConsts::SFCreateErrorEx, FileName, std::strerror(err))));
  };
  size_t done = 0;
  while (done < Bytes.size()) {
    ssize_t n = ::write(replace.Fd(), Bytes.data() + done, Bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : EIO);
    done += size_t(n);
  }
  if (!replace.Commit()) fail(errno);
}

}  // namespace

bool TScriptingStringTools::LoadStringFromFile(const std::string& FileName, std::string& Contents) {
  Contents.clear();
  try {
    TStringList lines;
    lines.LoadFromFile(FileName);
    Contents = lines.GetText();
    return true;
  } catch (...) {
    Contents.clear();
    return false;
  }
}

bool TScriptingStringTools::LoadStringFromStream(TStream& Stream, std::string& Contents) {
  Contents.clear();
  try {
    Contents = TEncoding::Decode(ReadRemainingBytes(Stream), nullptr);
    return true;
  } catch (...) {
    Contents.clear();
    return false;
  }
}

bool TScriptingStringTools::LoadStringFromStream(IStream* Stream, std::string& Contents) {
  Contents.clear();
  if (!Stream) return false;
  try {
    TIStreamWrapper adapter{IPtr<IStream>(Stream)};
    return LoadStringFromStream(adapter, Contents);
  } catch (...) {
    Contents.clear();
    return false;
  }
}

bool TScriptingStringTools::SaveStringToFile(const std::string& Value, const std::string& FileName,
                                             bool AppendContents, bool UTF8Mark) {
  bool touched = false;
  try {
    std::string text;
    std::error_code ec;
    if (AppendContents && std::filesystem::exists(FileName, ec)) {
      TFileStream old(FileName, fmOpenRead | fmShareDenyWrite);
      std::string bytes = ReadRemainingBytes(old);
      size_t mark = 0;
      // This routine writes UTF-8; a file without a mark that is well-formed UTF-8 is
      // its own earlier output and is kept as it is. Decoding it in the ANSI code page
      // would encode its non-ASCII text a second time with every append.
      if (!TEncoding::DetectBOM(bytes, mark) && EncodingTools::IsWellFormedUTF8(bytes))
        text = std::move(bytes);
      else
        text = TEncoding::Decode(bytes, nullptr);
    }
    text += Value;
    std::string bytes = UTF8Mark ? TEncoding::UTF8().GetPreamble() : std::string();
    bytes += TEncoding::UTF8().GetBytes(text);
    ReplaceFileContents(FileName, bytes, touched);
    return true;
  } catch (...) {
    // A file that was being written in place when the save failed: its error says what
    // became of it (its old bytes put back, or where they are kept), a False would not.
    if (touched) throw;
    return false;
  }
}
