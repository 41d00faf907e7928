/*
 * Collects the translatable texts of toolbox presets and writes them as gettext templates.
 * DumpLocalizations walks the presets and hands each to its localizer, whose AddDefaultEntries
 * passes texts and comments to AddPOEntry; that escapes the id and merges the comments into the
 * localizer's FDictionary. SaveToFile then goes through WritePOTemplate, which keeps the creation
 * date of an existing file, empties the dictionary and swaps the new file in whole. Collecting has
 * to be finished before saving, because a saved localizer has nothing left to write.
 */
#include "vfs/svc_Localizer.Imp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "framework/AsciiCase.h"
#include "framework/CustomTreeTools.h"
#include "framework/DirManager.h"
#include "framework/FileNameInt.h"
#include "framework/FileTools.h"
#include "framework/Gettext.h"
#include "framework/InterfaceFactory.h"
#include "framework/PropertiesInt.h"
#include "framework/ServiceLookup.h"
#include "framework/ToolboxInt.h"
#include "vfs/VFS.Mount.h"
#include "vfs/VFS.Tools.h"
#include "vfs/VFSInt.h"
#include "platform/SafeReplace.h"

namespace {

const std::string CRLF = "\r\n";

// Cuts everything up to 0x20 from both ends, control characters included. The cast matters: a
// UTF-8 byte such as 0xC3 would be negative as a signed char and be cut like a blank.
std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// Returns at least one element: empty text gives one empty line. Only the pair CR LF separates; a
// lone CR or LF stays inside its line.
std::vector<std::string> SplitCRLF(const std::string& s) {
  std::vector<std::string> lines;
  size_t pos = 0;
  for (;;) {
    size_t at = s.find(CRLF, pos);
    lines.push_back(s.substr(pos, at == std::string::npos ? std::string::npos : at - pos));
    if (at == std::string::npos) break;
    pos = at + 2;
  }
  return lines;
}

// The search goes on behind the inserted text, so a replacement that itself contains the searched
// text, as with CR LF in BuildPOEntries, does not loop forever. The searched text must not be
// empty, since an empty one is found at every position.
std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

// Every line of a comment is a comment line of the template: text without '#' becomes a
// "#. " line, empty lines go.
std::string AsCommentLines(const std::string& Comment) {
  std::string out;
  for (std::string line : SplitCRLF(Comment)) {
    // Stray line breaks inside a line would end the comment in the file.
    for (char& c : line)
      if (c == '\r' || c == '\n') c = ' ';
    line = Trim(line);
    if (line.empty()) continue;
    if (line[0] != '#') line = "#. " + line;
    if (!out.empty()) out += CRLF;
    out += line;
  }
  return out;
}

// Local time. The result must fit the buffer, because strftime leaves it undefined otherwise; the
// format used here needs 16 characters.
std::string NowText(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

}  // namespace

// ---- Template text --------------------------------------------------------------------------

std::string EscapePOText(const std::string& Text) {
  std::string out;
  out.reserve(Text.size() + 8);
  for (size_t i = 0; i < Text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(Text[i]);
    // The pair has to be tested before the switch, or it would come out as the two escapes \r and
    // \n. No escape writes a raw CR or LF, so BuildPOEntries can take a raw CR LF as a line break
    // of the text.
    if (c == '\r' && i + 1 < Text.size() && Text[i + 1] == '\n') {
      out += CRLF;
      ++i;
      continue;
    }
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default:
        // Other control characters become three octal digits, for example 0x1B becomes \033. The
        // fixed width keeps a digit that follows from being read as part of the escape. Bytes from
        // 0x80 up stay, so UTF-8 survives.
        if (c < 0x20 || c == 0x7F) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\%03o", c);
          out += buf;
        } else {
          out += char(c);
        }
    }
  }
  return out;
}

// Equal ids share one entry that gathers their comments. Block and line are wrapped in CR LF
// before the search so that only whole lines match: "#. ab" in the block does not hide a new "#.
// a".
void AddPOEntry(const std::string& MsgId, const std::string& Comment, TPODictionary* Dictionary) {
  if (!Dictionary || MsgId.empty()) return;
  std::string key = EscapePOText(MsgId);
  std::string block;
  if (auto it = Dictionary->find(key); it != Dictionary->end()) block = it->second;
  std::string line = AsCommentLines(Comment.find('#') != std::string::npos ? Comment : "#. " + Comment);
  if (line.empty()) {
    (*Dictionary)[key] = block;
    return;
  }
  // An identical comment (all its lines in a row) is there already.
  if ((CRLF + block + CRLF).find(CRLF + line + CRLF) == std::string::npos) block = block.empty() ? line : block + CRLF + line;
  (*Dictionary)[key] = Trim(block);
}

std::string BuildPOEntries(TPODictionary& Dictionary) {
  std::string out;
  for (auto it = Dictionary.begin(); it != Dictionary.end(); it = Dictionary.erase(it)) {
    const std::string& key = it->first;
    if (!it->second.empty()) out += it->second + CRLF;
    // An id of A, CR LF, B turns into A\n" on one line and "B on the next; the outer quotes are
    // added with the msgid below.
    std::string s = ReplaceAll(key, CRLF, "\\n\"" + CRLF + "\"");
    const std::string tail = "\"" + CRLF + "\"";
    // An id that ends in CR LF would leave an empty string as its last line. The four characters
    // of the tail (quote, CR, LF, quote) are dropped, so A with CR LF gives the single line msgid
    // "A\n".
    if (s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0) s.erase(s.size() - 4);
    if (s.find(CRLF) != std::string::npos)
      out += "msgid \"\"" + CRLF + "\"" + s + "\"" + CRLF;
    else
      out += "msgid \"" + s + "\"" + CRLF;
    out += "msgstr \"\"" + CRLF + CRLF;
  }
  return out;
}

// Gettext reads the entry with the empty msgid as the header, so this text goes before the
// entries. R has to begin with the four-digit year.
std::string WritePOHeader(const std::string& D, const std::string& C, const std::string& R) {
  const std::string A = LocalizerConsts::ContactAddress;
  std::string out;
  out += "# " + D + CRLF;
  out += std::string("# ") + LocalizerConsts::RightsNotice + CRLF;
  out += "# This file is distributed under the same license as the \"" + D + "\" package." + CRLF;
  out += "# Dorneval <" + A + ">, " + R.substr(0, 4) + "." + CRLF;
  out += "#" + CRLF;
  out += "msgid \"\"" + CRLF;
  out += "msgstr \"\"" + CRLF;
  // Each field ends in the two characters \n inside its quotes; without them the fields would run
  // together into one line of the msgstr.
  for (const std::string& field : {"Project-Id-Version: " + D, "Report-Msgid-Bugs-To: Dorneval <" + A + ">",
                                   "POT-Creation-Date: " + C, "PO-Revision-Date: " + R + "+0100",
                                   "Last-Translator: Dorneval <" + A + ">", "Language-Team: Dorneval <" + A + ">",
                                   std::string("Language: templates"), std::string("MIME-Version: 1.0"),
                                   std::string("Content-Type: text/plain; charset=UTF-8"),
                                   std::string("Content-Transfer-Encoding: 8bit"),
                                   std::string("Plural-Forms: nplurals=2; plural=(n != 1);"),
                                   std::string("X-Generator: Pootle 2.7")})
    out += "\"" + field + "\\n\"" + CRLF;
  out += CRLF;
  return out;
}

std::string ReadExistingTemplate(const std::string& FileName) {
  std::ifstream f(FileName, std::ios::binary);
  if (!f) return {};
  std::ostringstream ss;
  ss << f.rdbuf();
  std::string text = ss.str();
  const std::string field = "\"POT-Creation-Date: ";
  size_t at = text.find(field);
  if (at == std::string::npos || text.size() < at + field.size() + 16) return {};
  std::string date = text.substr(at + field.size(), 16);
  // Only a date of the template's own form is kept.
  for (size_t i = 0; i < date.size(); ++i) {
    bool digit = date[i] >= '0' && date[i] <= '9';
    // sep is the separator due at this index in YYYY-MM-DD HH:MM, and 0 where a digit is due. One
    // wrong character drops the date, and WritePOTemplate then takes the current time.
    char sep = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 ? ':' : 0;
    if (sep ? date[i] != sep : !digit) return {};
  }
  return date;
}

void WritePOTemplate(TPODictionary& Dictionary, const std::string& FileName, const std::string& DictionaryName) {
  std::string creation = ReadExistingTemplate(FileName);
  // From here on the dictionary is empty, even if the writing below fails, so another attempt
  // needs the entries collected again.
  std::string entries = BuildPOEntries(Dictionary);
  std::string now = NowText("%Y-%m-%d %H:%M");
  if (creation.empty()) creation = now;
  std::string text = WritePOHeader(DictionaryName, creation, now) + entries;

  // A complete file replaces the old one, or nothing changes (a link stays a link, the
  // mode and owner stay the old file's).
  PlatformFiles::TSafeReplace replace;
  if (!replace.Begin(FileName)) throw EFCreateError(Format(RTLConsts::SFCreateErrorEx, FileName, std::strerror(errno)));
  const int fd = replace.Fd();
  size_t done = 0;
  bool ok = true;
  // write may take only part of the text, so the loop goes on from done. An interrupted call is
  // repeated; a return of 0 counts as failure, or the loop might never end.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += size_t(n);
  }
  int err = errno;
  if (ok) {
    ok = replace.Commit();
    err = errno;
  }
  if (!ok) throw EFCreateError(replace.WithFailureNote(Format(RTLConsts::SFCreateErrorEx, FileName, std::strerror(err))));
}

// ---- TsvcFileBasedLocalizer ----------------------------------------------------------------

std::string TsvcFileBasedLocalizer::GetDefaultFileName() {
  std::string domain = GetDomainName();
  return domain.empty() ? std::string("default.pot") : domain + ".pot";
}

std::string TsvcFileBasedLocalizer::GetDefaultDirectory() {
  IPtr<IDirManager> dirs;
  std::string home;
  if (GetInterfaceFactory()->TryCreateInterface(dirs, HInstance)) home = dirs->GetDir("HomeDir", HInstance);
  return CombinePath({home, "locale"});
}

std::string TsvcFileBasedLocalizer::ReadCommentFile(const std::string& AbsoluteFilename) {
  try {
    IPtr<IVFSFile> file;
    if (!TVFSTools::GetFile(AbsoluteFilename, {TVFSTools::gfoCheckExistence}, file) || !file) return {};
    std::string text;
    if (!TVFSTools::LoadStringFromFile(file, nullptr, text)) return {};
    return ReplaceAll(Trim(text), CRLF, " ");
  } catch (...) {
    return {};
  }
}

// Tries the sources in order. An item with IHasVFSFile gives the lowered name of its file, or
// nothing when it has none, without trying IFilename. A named file that exists gives its lowered
// name; one that does not keeps its own case.
std::string TsvcFileBasedLocalizer::GetSourceReference(const IPtr<IInterface>& Item, const std::string& DirKey) {
  std::string r;
  if (IPtr<IHasVFSFile> has = Supports<IHasVFSFile>(Item)) {
    IPtr<IVFSFile> file = has->GetVFSFile();
    if (file) r = LowerAscii(TVFSTools::ExtractFilename(file->GetAbsoluteURI()));
  } else if (IPtr<IFilename> named = Supports<IFilename>(Item)) {
    std::string name = named->GetFilename();
    IPtr<IVFSFile> file;
    if (TVFSTools::GetFile(name, {TVFSTools::gfoCheckExistence}, file) && file) {
      std::string u = file->GetVirtualURI();
      if (IPtr<IVFSMountProtocolHandler> mount = Supports<IVFSMountProtocolHandler>(file->GetProtocolHandler())) {
        IPtr<IVFSFile> mounted;
        if (mount->GetMountedVFSFile(name, mounted) && mounted) u = mounted->GetVirtualURI();
      }
      r = LowerAscii(TVFSTools::ExtractFilename(u));
    } else {
      IPtr<IDirManager> dirs;
      std::string base;
      if (GetInterfaceFactory()->TryCreateInterface(dirs, HInstance)) base = dirs->GetDir(DirKey, HInstance);
      // With the base "/fx/" the name "/fx/a/b.png" becomes "a/b.png". The comparison is
      // case-sensitive, and a name outside the base stays whole.
      r = !base.empty() && name.compare(0, base.size(), base) == 0 ? name.substr(base.size()) : name;
    }
  }
  if (r.find(".dnpkg]") != std::string::npos) r.erase(0, std::min<size_t>(2, r.size()));
  return r;
}

void TsvcFileBasedLocalizer::SaveToFile(const std::string& FileName) {
  WritePOTemplate(FDictionary, FileName, GetDictionaryName());
}

// ---- The preset localizers -------------------------------------------------------------------

void TsvcBitmapFXToolboxPresetLocalizer::Translate(const IPtr<IInterface>& Item) {
  IPtr<IHasPresetDescriptor> preset = Supports<IHasPresetDescriptor>(Item);
  if (!preset) return;
  std::unique_ptr<TBitmapFXPresetDescriptor> descriptor = preset->CreatePresetDescriptor();
  if (!descriptor || descriptor->GetFilename().empty()) return;
  std::string text = preset->GetText();
  // The empty id belongs to the header entry in gettext, so looking it up could put the header
  // text into the caption.
  if (text.empty()) return;
  preset->SetCaption(TranslateInDomain(GetDomainName(), text));
}

void TsvcBitmapFXToolboxPresetLocalizer::AddDefaultEntries(const IPtr<IInterface>& Item) {
  IPtr<IHasPresetDescriptor> preset = Supports<IHasPresetDescriptor>(Item);
  if (!preset) return;
  std::unique_ptr<TBitmapFXPresetDescriptor> descriptor = preset->CreatePresetDescriptor();
  if (!descriptor) return;
  std::string fileName = descriptor->GetFilename();
  if (fileName.empty()) return;
  std::string comment = ReadCommentFile(descriptor->GetFullName() + ".comment");
  std::string ref = LowerAscii(GetSourceReference(Item, "APP_BITMAPFX"));
  std::string tag = ref + "." + TBitmapFXPresetDescriptor::PresetAccessTypeToString(descriptor->GetAccess()) + "." +
                    TBitmapFXPresetDescriptor::PresetTypeToString(descriptor->GetPresetType());
  // A missing comment file leaves an empty first line, which AsCommentLines drops. An empty
  // caption adds nothing, but the file name below is still collected under the same tag.
  AddPOEntry(preset->GetCaption(), comment + CRLF + "#. Caption \"" + tag + "\"", &FDictionary);
  AddPOEntry(fileName, "File \"" + tag + "\"", &FDictionary);
  FModified = true;
}

void TsvcRecipePresetLocalizer::AddDefaultEntries(const IPtr<IInterface>& Item) {
  IPtr<IHasVFSFile> has = Supports<IHasVFSFile>(Item);
  IPtr<ITextReadOnly> text = Supports<ITextReadOnly>(Item);
  if (!has || !text) return;
  IPtr<IVFSFile> file = has->GetVFSFile();
  std::string path = file ? file->GetVirtualURI() : std::string();
  if (path.empty()) return;
  std::string comment = ReadCommentFile(path + ".comment");
  // "#:" marks a source reference in PO files, which is why the path is followed by a line number,
  // here 0.
  AddPOEntry(text->GetText(), comment + CRLF + "#: Caption \"" + path + "\":0", &FDictionary);
  FModified = true;
}

// ---- The localize mode -----------------------------------------------------------------------

void DumpLocalizations(const std::string& Dir) {
  IPtr<IToolbox> toolbox;
  GetInterfaceFactory()->TryCreateInterface(toolbox, HInstance);
  std::vector<IPtr<IsvcLocalizer>> localizers;
  if (toolbox) {
    IPtr<IInterfaceList> categories = toolbox->GetCategories();
    for (int i = 0; categories && i < categories->GetCount(); ++i) {
      IPtr<IToolboxCategory> category = Supports<IToolboxCategory>(categories->Get(i));
      if (!category) continue;
      for (const IPtr<ITreeItem>& item : TreeItems(category->GetPresets())) {
        IPtr<IInterface> asItem(ToIInterface(item.get()));
        IPtr<IsvcLocalizer> localizer;
        if (!GetItemService(asItem, localizer)) continue;
        bool known = false;
        // A localizer can serve many presets but must enter the list once: SaveToFile empties its
        // dictionary, so a second save would replace the template with one that holds only the
        // header.
        for (const auto& l : localizers) known = known || SameInterfaceObject(l, localizer);
        if (!known) localizers.push_back(localizer);
        localizer->AddDefaultEntries(asItem);
      }
    }
  }
  // Saving waits until all categories are walked, because one localizer may get presets from
  // several of them.
  for (const auto& l : localizers) {
    IPtr<IsvcFileBasedLocalizer> fileBased = Supports<IsvcFileBasedLocalizer>(l);
    if (!fileBased) continue;
    try {
      fileBased->SaveToFile(CombinePath({Dir, fileBased->GetDefaultFileName()}));
    } catch (const std::exception& e) {
      std::string line = std::string(e.what()) + "\n";
      std::fwrite(line.data(), 1, line.size(), stdout);
      std::fflush(stdout);
    }
  }
}
