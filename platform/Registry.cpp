/*
 * Keeps registry keys and their typed values in one JSON file per root, with a copy in memory.
 * RegistryFile turns the text into a list of keys and back; the stores hold those keys in maps
 * under folded names and remember the spelling. Readers take StoreLock and go through Refresh,
 * which reads the file again when its stamp has changed. Writers go through Modify, which also
 * holds a lock file while it refreshes, changes a copy of the keys and replaces the file, so
 * changes from several processes follow one another. The local machine root can only be read.
 */
#include "platform/Registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "platform/KnownFolders.h"
#include "platform/SafeReplace.h"
#include "platform/Utf8.h"

int32_t TRegValue::DataSize() const {
  switch (Type) {
    case TRegDataType::rdInteger:
      return 4;
    case TRegDataType::rdBinary:
      return int32_t(Data.size());
    case TRegDataType::rdString:
    case TRegDataType::rdExpandString: {
      // UTF-16 code units of the text plus the terminating zero, two bytes each.
      int64_t units = 1;
      for (size_t i = 0; i < Data.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(Data[i]);
        // Continuation bytes belong to a character already counted at its lead byte.
        if ((c & 0xC0) == 0x80) continue;
        // A lead byte from 0xF0 up starts a code point beyond U+FFFF, which takes two UTF-16
        // units. One such character alone gives 1 + 2 = 3 units, so 6 bytes.
        units += c >= 0xF0 ? 2 : 1;
      }
      return int32_t(units * 2);
    }
    default:
      return 0;
  }
}

// ---- The store file's text -------------------------------------------------------------

namespace RegistryFile {
namespace {

// Bounds the recursion of Skip, so deeply nested input is refused before it can use up the stack.
constexpr int kMaxDepth = 32;

// These names are part of the file format and must stay in step with TypeFromName. The empty name
// for other types would make Parse refuse the file, so RegWriteValue keeps such types out.
const char* TypeName(TRegDataType t) {
  switch (t) {
    case TRegDataType::rdString:
      return "REG_SZ";
    case TRegDataType::rdExpandString:
      return "REG_EXPAND_SZ";
    case TRegDataType::rdBinary:
      return "REG_BINARY";
    case TRegDataType::rdInteger:
      return "REG_DWORD";
    default:
      return "";
  }
}

TRegDataType TypeFromName(std::string_view n) {
  if (n == "REG_SZ") return TRegDataType::rdString;
  if (n == "REG_EXPAND_SZ") return TRegDataType::rdExpandString;
  if (n == "REG_BINARY") return TRegDataType::rdBinary;
  if (n == "REG_DWORD") return TRegDataType::rdInteger;
  return TRegDataType::rdUnknown;
}

// A strict reader of the JSON the store needs: objects, strings and non-negative
// integers; other values are skipped where members are ignored.
class TReader {
 public:
  // The text is viewed, not copied, so it must outlive the reader. The position only moves
  // forward: a failed Eat or Peek leaves it at the next token, but a failed String, UInt32, Skip
  // or Object can leave it inside a value, and the whole read is then given up.
  explicit TReader(std::string_view t) : s(t) {}

  void Ws() {
    while (p < s.size() && (s[p] == ' ' || s[p] == '\t' || s[p] == '\n' || s[p] == '\r')) ++p;
  }
  bool Eat(char c) {
    Ws();
    if (p < s.size() && s[p] == c) {
      ++p;
      return true;
    }
    return false;
  }
  bool Peek(char c) {
    Ws();
    return p < s.size() && s[p] == c;
  }
  bool AtEnd() {
    Ws();
    return p == s.size();
  }

  bool Hex4(uint32_t& v) {
    // p never passes s.size(), so the subtraction cannot wrap.
    if (s.size() - p < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s[p++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= uint32_t(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= uint32_t(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= uint32_t(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  bool String(std::string& out) {
    out.clear();
    if (!Eat('"')) return false;
    while (p < s.size()) {
      unsigned char c = static_cast<unsigned char>(s[p++]);
      if (c == '"') return true;
      // JSON wants control characters escaped, as WriteString does.
      if (c < 0x20) return false;
      if (c != '\\') {
        out += char(c);
        continue;
      }
      if (p >= s.size()) return false;
      char e = s[p++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          uint32_t cp;
          if (!Hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t lo;
            if (s.size() - p < 2 || s[p] != '\\' || s[p + 1] != 'u') return false;
            p += 2;
            if (!Hex4(lo) || lo < 0xDC00 || lo >= 0xE000) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return false;
          }
          AppendUTF8CodePoint(out, char32_t(cp));
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  // A non-negative integer of at most 32 bits.
  bool UInt32(uint32_t& v) {
    Ws();
    size_t start = p;
    uint64_t acc = 0;
    while (p < s.size() && s[p] >= '0' && s[p] <= '9') {
      acc = acc * 10 + uint64_t(s[p] - '0');
      // Checked after each digit, so acc stays far below the 64-bit limit however long the number
      // is. 4294967295 passes; 4294967296 fails at its last digit.
      if (acc > 0xFFFFFFFFull) return false;
      ++p;
    }
    if (p == start) return false;
    // JSON allows no leading zeros: "0" passes, "07" does not.
    if (p - start > 1 && s[start] == '0') return false;
    v = uint32_t(acc);
    return true;
  }

  // Any JSON value, skipped.
  bool Skip(int depth) {
    if (depth > kMaxDepth) return false;
    Ws();
    if (p >= s.size()) return false;
    char c = s[p];
    if (c == '"') {
      std::string tmp;
      return String(tmp);
    }
    if (c == '{' || c == '[') {
      char close = c == '{' ? '}' : ']';
      ++p;
      if (Eat(close)) return true;
      for (;;) {
        if (c == '{') {
          std::string name;
          if (!String(name) || !Eat(':')) return false;
        }
        if (!Skip(depth + 1)) return false;
        if (Eat(close)) return true;
        if (!Eat(',')) return false;
      }
    }
    // Only the word itself is compared; letters left over after it fail in the caller, which
    // expects a comma or a closing bracket.
    for (std::string_view lit : {"true", "false", "null"})
      if (s.substr(p, lit.size()) == lit) {
        p += lit.size();
        return true;
      }
    // A number.
    size_t start = p;
    if (s[p] == '-') ++p;
    while (p < s.size() && ((s[p] >= '0' && s[p] <= '9') || s[p] == '.' || s[p] == 'e' || s[p] == 'E' ||
                            s[p] == '+' || s[p] == '-'))
      ++p;
    // The value is dropped, so the characters are not held to the full number grammar. The run
    // must end in a digit, which refuses "-" and "1e".
    return p > start && (s[p - 1] >= '0' && s[p - 1] <= '9');
  }

  // Calls member(name) for every member of an object; member reads the value.
  bool Object(const std::function<bool(const std::string&)>& member) {
    if (!Eat('{')) return false;
    if (Eat('}')) return true;
    for (;;) {
      std::string name;
      if (!String(name) || !Eat(':')) return false;
      // The callback must consume exactly the member's value; its false ends the read at each
      // level above.
      if (!member(name)) return false;
      if (Eat('}')) return true;
      // After a comma the loop needs another name, so a trailing comma is refused.
      if (!Eat(',')) return false;
    }
  }

 private:
  std::string_view s;
  size_t p = 0;
};

bool HexToBytes(std::string_view hex, std::string& out) {
  // Two digits make one byte, so an odd count cannot be whole.
  if (hex.size() % 2) return false;
  out.clear();
  out.reserve(hex.size() / 2);
  auto nib = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    int h = nib(hex[i]), l = nib(hex[i + 1]);
    if (h < 0 || l < 0) return false;
    out += char((h << 4) | l);
  }
  return true;
}

// Escapes what String would otherwise refuse or misread. Other bytes, UTF-8 sequences among them,
// pass through unchanged, so a written string reads back the same.
void WriteString(std::string& out, std::string_view v) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  for (char ch : v) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += char(c);
        }
    }
  }
  out += '"';
}

}  // namespace

// Expects an object whose "keys" member maps each path to an object of value names, each with a
// "type" and a "data" field. It is all or nothing: one bad value refuses the whole text and leaves
// Keys empty.
bool Parse(std::string_view Text, std::vector<TKey>& Keys) {
  Keys.clear();
  TReader r(Text);
  bool sawKeys = false;
  bool ok = r.Object([&](const std::string& top) {
    // Other top-level members are accepted but not kept, so the next save drops them.
    if (top != "keys") return r.Skip(1);
    sawKeys = true;
    return r.Object([&](const std::string& path) {
      TKey key;
      key.Path = path;
      bool okKey = r.Object([&](const std::string& valueName) {
        TRegValue v;
        bool haveType = false, haveData = false;
        std::string typeName, data;
        uint32_t number = 0;
        bool dataIsNumber = false;
        if (!r.Object([&](const std::string& field) {
              // The two fields may come in either order, so the data is only collected here and
              // checked against the type once both are read.
              if (field == "type") {
                haveType = true;
                return r.String(typeName);
              }
              if (field == "data") {
                haveData = true;
                if (r.Peek('"')) return r.String(data);
                dataIsNumber = true;
                return r.UInt32(number);
              }
              // Four objects are open around this field, hence depth 4 here and 1 for a member of
              // the top object.
              return r.Skip(4);
            }))
          return false;
        if (!haveType || !haveData) return false;
        v.Type = TypeFromName(typeName);
        switch (v.Type) {
          case TRegDataType::rdString:
          case TRegDataType::rdExpandString:
            if (dataIsNumber) return false;
            v.Data = data;
            break;
          case TRegDataType::rdBinary:
            if (dataIsNumber || !HexToBytes(data, v.Data)) return false;
            break;
          case TRegDataType::rdInteger:
            if (!dataIsNumber) return false;
            v.Int = number;
            break;
          default:
            return false;
        }
        // Duplicate names stay in the list; when Refresh files them under folded names, the later
        // one wins.
        key.Values.emplace_back(valueName, std::move(v));
        return true;
      });
      if (okKey) Keys.push_back(std::move(key));
      return okKey;
    });
  });
  // Only white space may follow the closing brace. Keys gathered before an error are thrown away,
  // so a caller never gets part of a store.
  if (!ok || !sawKeys || !r.AtEnd()) {
    Keys.clear();
    return false;
  }
  return true;
}

// Produces text that Parse reads back, with keys and values in the order given.
std::string Write(const std::vector<TKey>& Keys) {
  static const char* hex = "0123456789abcdef";
  std::string out = "{\n  \"keys\": {";
  bool firstKey = true;
  for (const TKey& k : Keys) {
    // The comma goes before each key but the first, so none is left over at the end, which Parse
    // would refuse.
    out += firstKey ? "\n    " : ",\n    ";
    firstKey = false;
    WriteString(out, k.Path);
    out += ": {";
    bool firstValue = true;
    for (const auto& [name, v] : k.Values) {
      out += firstValue ? "\n      " : ",\n      ";
      firstValue = false;
      WriteString(out, name);
      out += ": {\"type\": \"";
      out += TypeName(v.Type);
      out += "\", \"data\": ";
      if (v.Type == TRegDataType::rdInteger) {
        out += std::to_string(v.Int);
      } else if (v.Type == TRegDataType::rdBinary) {
        out += '"';
        for (char ch : v.Data) {
          unsigned char c = static_cast<unsigned char>(ch);
          out += hex[c >> 4];
          out += hex[c & 15];
        }
        out += '"';
      } else {
        WriteString(out, v.Data);
      }
      out += '}';
    }
    // A key without values closes on the same line as "{}".
    out += firstValue ? "}" : "\n    }";
  }
  out += firstKey ? "}\n}\n" : "\n  }\n}\n";
  return out;
}

}  // namespace RegistryFile

// ---- The stores ------------------------------------------------------------------------

namespace {

// Only ASCII letters fold and the length stays the same, so an offset into the folded path is also
// one into the path as written. CreateKeyIn and RegSubKeyNames cut both strings on that basis.
std::string Fold(const std::string& s) {
  std::string r = s;
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return r;
}

// The path as written without leading, trailing or doubled separators. '/' is no
// separator: key names may contain it.
std::string CleanPath(const std::string& path) {
  std::string r;
  r.reserve(path.size());
  for (char c : path) {
    if (c == '\\') {
      // A separator is added only after another character: "\Software\\App\" becomes
      // "Software\App" once the trailing one is removed below.
      if (!r.empty() && r.back() != '\\') r += '\\';
    } else {
      r += c;
    }
  }
  while (!r.empty() && r.back() == '\\') r.pop_back();
  return r;
}

struct TKeyEntry {
  std::string Path;  // as written
  // By folded name: (name as written, value).
  std::map<std::string, std::pair<std::string, TRegValue>> Values;
};

// Keys by folded path; the root itself (the empty path) always exists and is not stored.
using TKeys = std::map<std::string, TKeyEntry>;

// Tells whether a file is still the one last read without opening it. Device and inode help to
// notice a file replaced by a rename even when size and time agree. Two missing files compare
// equal.
struct TFileStamp {
  bool Exists = false;
  dev_t Dev = 0;
  ino_t Ino = 0;
  int64_t Size = 0;
  int64_t MTimeSec = 0;
  int64_t MTimeNsec = 0;
  bool operator==(const TFileStamp&) const = default;
};

TFileStamp StampOf(const std::string& file) {
  TFileStamp st;
  struct stat sb;
  if (::stat(file.c_str(), &sb) == 0) {
    st.Exists = true;
    st.Dev = sb.st_dev;
    st.Ino = sb.st_ino;
    st.Size = sb.st_size;
    st.MTimeSec = sb.st_mtim.tv_sec;
    st.MTimeNsec = sb.st_mtim.tv_nsec;
  }
  return st;
}

// What was last read for one root. File, Stamp and Keys belong together, and StoreLock must be
// held to use them.
struct TRootStore {
  bool Loaded = false;
  std::string File;
  TFileStamp Stamp;
  bool Damaged = false;  // the file exists but is no store
  TKeys Keys;
};

// One lock covers both roots, for the threads of this process; the lock file in Modify covers
// other processes. The mutex is not recursive, so a function that holds it must not call one that
// takes it.
std::mutex& StoreLock() {
  static std::mutex m;
  return m;
}

// Every root other than HKEY_LOCAL_MACHINE shares the user store, the same split RegStoreFile
// makes.
TRootStore& Store(HKEY root) {
  static TRootStore user, machine;
  return root == HKEY_LOCAL_MACHINE ? machine : user;
}

void CreateKeyIn(TKeys& keys, const std::string& path) {
  if (path.empty()) return;
  std::string folded = Fold(path);
  // Parents first, so that every prefix of an existing key exists too.
  for (size_t pos = path.find('\\'); pos != std::string::npos; pos = path.find('\\', pos + 1)) {
    auto [it, added] = keys.try_emplace(folded.substr(0, pos));
    if (added) it->second.Path = path.substr(0, pos);
  }
  auto [it, added] = keys.try_emplace(folded);
  if (added) it->second.Path = path;
}

// Reads the file into the store when it is not the one last read.
void Refresh(HKEY root) {
  TRootStore& st = Store(root);
  std::string file = RegStoreFile(root);
  // The stamp is taken before the file is opened. If the file is replaced in between, the older
  // stamp no longer matches and the next call reads again.
  TFileStamp stamp = StampOf(file);
  // The name is compared as well, because it comes from environment variables that may change
  // while the process runs.
  if (st.Loaded && st.File == file && st.Stamp == stamp) return;
  // The new state is recorded before the read, so a damaged file is not parsed again on each call,
  // only when its stamp changes.
  st.Loaded = true;
  st.File = file;
  st.Stamp = stamp;
  st.Damaged = false;
  st.Keys.clear();
  // A missing file is an empty store, not a damaged one.
  if (!stamp.Exists) return;
  std::string text;
  bool readOk = false;
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    struct stat sb;
    if (::fstat(fd, &sb) == 0 && S_ISREG(sb.st_mode) && sb.st_size <= RegistryFile::MaxFileSize) {
      text.resize(size_t(sb.st_size));
      size_t got = 0;
      while (got < text.size()) {
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        // The file may have become shorter since fstat; the text is then cut to what arrived and
        // Parse decides whether it is whole.
        if (n <= 0) break;
        got += size_t(n);
      }
      text.resize(got);
      readOk = true;
    }
    ::close(fd);
  }
  std::vector<RegistryFile::TKey> keys;
  if (!readOk || !RegistryFile::Parse(text, keys)) {
    // A damaged store reads as empty. The flag makes SaveKeys move the file aside before it writes
    // a new one.
    st.Damaged = true;
    return;
  }
  for (RegistryFile::TKey& k : keys) {
    std::string path = CleanPath(k.Path);
    // The root is not stored as a key, so values listed under an empty path are left out.
    if (path.empty()) continue;
    CreateKeyIn(st.Keys, path);
    TKeyEntry& entry = st.Keys[Fold(path)];
    // Paths that differ only in letter case meet in one entry, and a later value replaces an
    // earlier one of the same folded name.
    for (auto& [name, v] : k.Values) entry.Values[Fold(name)] = {name, std::move(v)};
  }
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered, so the loop goes on from where it stopped; an
    // interrupted call is simply repeated.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// Creates each missing folder from the top down: "/a/b" tries "/a", then "/a/b", the empty piece
// before the first '/' being skipped. Folders it creates are open to the owner only.
bool MakeFolders(const std::string& dir) {
  if (dir.empty()) return false;
  std::string partial;
  size_t pos = 0;
  while (pos <= dir.size()) {
    size_t next = dir.find('/', pos);
    if (next == std::string::npos) next = dir.size();
    partial = dir.substr(0, next);
    if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    pos = next + 1;
  }
  // mkdir also reports EEXIST for something that is not a folder, so the final path is checked
  // once more.
  struct stat sb;
  return ::stat(dir.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode);
}

// Writes the keys to the root's file through a temporary file and a rename.
bool SaveKeys(TRootStore& st, const TKeys& keys) {
  std::vector<RegistryFile::TKey> out;
  out.reserve(keys.size());
  for (const auto& [folded, entry] : keys) {
    RegistryFile::TKey k;
    k.Path = entry.Path;
    // The names go out as they were written; the folded ones exist only in memory.
    for (const auto& [fname, nv] : entry.Values) k.Values.push_back(nv);
    out.push_back(std::move(k));
  }
  std::string text = RegistryFile::Write(out);
  // The temporary file lies beside the store, so the rename stays within one file system and
  // readers see either the old file or the new one.
  std::string tmp = st.File + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The bytes must reach the disk before the rename; otherwise a crash could leave the new name on
  // an incomplete file.
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  // close stands first so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  if (ok && st.Damaged) {
    // Keep what could not be read, for whoever wants to look at it.
    std::string aside = st.File + ".corrupt";
    ::rename(st.File.c_str(), aside.c_str());
  }
  if (!ok || ::rename(tmp.c_str(), st.File.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // With the stamp of the file just written, the next Refresh keeps the keys in memory instead of
  // parsing them again.
  st.Stamp = StampOf(st.File);
  st.Damaged = false;
  return true;
}

// Applies one change to the current user's store and saves it; Change answers whether
// there is anything to save. Local machine writes are refused.
bool Modify(HKEY root, const std::function<bool(TKeys&)>& Change) {
  if (root != HKEY_CURRENT_USER) return false;
  std::lock_guard<std::mutex> lock(StoreLock());
  TRootStore& st = Store(root);
  std::string file = RegStoreFile(root);
  std::string dir = PlatformFiles::FolderOf(file);
  if (!MakeFolders(dir)) return false;
  // The lock is on a file of its own because SaveKeys replaces the store by a rename: a lock on
  // the store itself would stay with the old file while another process locked the new one.
  std::string lockName = file + ".lock";
  int lockFd = ::open(lockName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) return false;
  // Waits until other holders are done; only an interrupting signal leads to another try.
  while (::flock(lockFd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(lockFd);
      return false;
    }
  }
  // Must come after the lock is held, or a change another process has just saved would be
  // overwritten.
  Refresh(root);
  // The change is made on a copy, so when Change declines or the save fails, the keys in memory
  // still match those last read.
  TKeys changed = st.Keys;
  // When Change returns false nothing is written and Modify returns false too, so that result
  // alone does not tell "nothing to do" from a failure.
  bool ok = Change(changed) && SaveKeys(st, changed);
  if (ok) st.Keys = std::move(changed);
  ::flock(lockFd, LOCK_UN);
  ::close(lockFd);
  return ok;
}

// The caller must hold StoreLock and keep it while using the pointer, since a later Refresh may
// clear the map it points into.
const TKeyEntry* FindKey(HKEY root, const std::string& path) {
  Refresh(root);
  TRootStore& st = Store(root);
  auto k = st.Keys.find(Fold(CleanPath(path)));
  return k == st.Keys.end() ? nullptr : &k->second;
}

}  // namespace

std::string RegStoreFile(HKEY root) {
  if (root == HKEY_LOCAL_MACHINE) {
    const char* m = std::getenv("DN_MACHINE_REGISTRY");
    // An empty variable counts as unset.
    if (m && *m) return m;
    return "/etc/xdg/Dorneval/registry.json";
  }
  std::string base;
  const char* x = std::getenv("XDG_CONFIG_HOME");
  // Only an absolute path is taken; a relative one would depend on the current folder. Otherwise
  // the .config folder of the profile is used.
  if (x && *x == '/') {
    base = x;
  } else {
    base = PlatformFolders::ProfileFolder();
    if (base.empty() || base.back() != '/') base += '/';
    base += ".config";
  }
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base + "/Dorneval/registry.json";
}

bool RegKeyExists(HKEY root, const std::string& path) {
  // The root always exists, so this is answered without reading the store.
  if (CleanPath(path).empty()) return true;
  std::lock_guard<std::mutex> lock(StoreLock());
  return FindKey(root, path) != nullptr;
}

// On false, out is left as it was.
bool RegReadValue(HKEY root, const std::string& path, const std::string& valueName, TRegValue& out) {
  std::lock_guard<std::mutex> lock(StoreLock());
  const TKeyEntry* k = FindKey(root, path);
  if (!k) return false;
  auto v = k->Values.find(Fold(valueName));
  if (v == k->Values.end()) return false;
  out = v->second.second;
  return true;
}

// Both text types are accepted, and an expandable string comes back as stored, with nothing in it
// replaced. A value of another type gives false, like a missing one.
bool RegReadString(HKEY root, const std::string& path, const std::string& valueName, std::string& out) {
  TRegValue v;
  if (!RegReadValue(root, path, valueName, v)) return false;
  if (v.Type != TRegDataType::rdString && v.Type != TRegDataType::rdExpandString) return false;
  out = v.Data;
  return true;
}

// The names come in the order of their folded forms. A missing key gives an empty list, just as a
// key without values does.
std::vector<std::string> RegValueNames(HKEY root, const std::string& path) {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> lock(StoreLock());
  const TKeyEntry* k = FindKey(root, path);
  if (k)
    for (const auto& [folded, nv] : k->Values) names.push_back(nv.first);
  return names;
}

std::vector<std::string> RegSubKeyNames(HKEY root, const std::string& path) {
  std::vector<std::string> names;
  std::lock_guard<std::mutex> lock(StoreLock());
  Refresh(root);
  std::string p = Fold(CleanPath(path));
  std::string prefix = p.empty() ? std::string() : p + '\\';
  for (const auto& [folded, entry] : Store(root).Keys) {
    if (folded.compare(0, prefix.size(), prefix) != 0 || folded.size() == prefix.size()) continue;
    // Deeper keys can be passed over because CreateKeyIn gives each of them its parents, which are
    // found on their own.
    if (folded.find('\\', prefix.size()) != std::string::npos) continue;
    names.push_back(entry.Path.substr(prefix.size()));
  }
  return names;
}

bool RegCreateKey(HKEY root, const std::string& path) {
  std::string p = CleanPath(path);
  // An existing key needs no save, but Modify then returns false, so the test behind it turns that
  // case into success. That test takes StoreLock itself and so must run after Modify has released
  // it.
  return Modify(root, [&](TKeys& keys) {
    if (p.empty() || keys.count(Fold(p))) return false;
    CreateKeyIn(keys, p);
    return true;
  }) || (root == HKEY_CURRENT_USER && RegKeyExists(root, p));
}

bool RegWriteValue(HKEY root, const std::string& path, const std::string& valueName, const TRegValue& value) {
  std::string p = CleanPath(path);
  // Values cannot be put on the root, which has no entry to hold them.
  if (p.empty()) return false;
  // Only types that TypeName can name go through; another would make the saved file unreadable to
  // Parse.
  switch (value.Type) {
    case TRegDataType::rdString:
    case TRegDataType::rdExpandString:
    case TRegDataType::rdBinary:
    case TRegDataType::rdInteger:
      break;
    default:
      return false;
  }
  return Modify(root, [&](TKeys& keys) {
    CreateKeyIn(keys, p);
    // Replaces a value whose name differs only in letter case and takes over the new spelling and
    // type.
    keys[Fold(p)].Values[Fold(valueName)] = {valueName, value};
    return true;
  });
}

bool RegWriteString(HKEY root, const std::string& path, const std::string& valueName, const std::string& value) {
  TRegValue v;
  v.Type = TRegDataType::rdString;
  v.Data = value;
  return RegWriteValue(root, path, valueName, v);
}

bool RegWriteExpandString(HKEY root, const std::string& path, const std::string& valueName,
                          const std::string& value) {
  TRegValue v;
  v.Type = TRegDataType::rdExpandString;
  v.Data = value;
  return RegWriteValue(root, path, valueName, v);
}

bool RegWriteInteger(HKEY root, const std::string& path, const std::string& valueName, uint32_t value) {
  TRegValue v;
  v.Type = TRegDataType::rdInteger;
  v.Int = value;
  return RegWriteValue(root, path, valueName, v);
}

bool RegWriteBinary(HKEY root, const std::string& path, const std::string& valueName, const std::string& bytes) {
  TRegValue v;
  v.Type = TRegDataType::rdBinary;
  // The raw bytes are kept in memory and may include zeros; they become hex digits only in the
  // file.
  v.Data = bytes;
  return RegWriteValue(root, path, valueName, v);
}

bool RegDeleteValue(HKEY root, const std::string& path, const std::string& valueName) {
  std::string p = Fold(CleanPath(path));
  return Modify(root, [&](TKeys& keys) {
    auto k = keys.find(p);
    // Nothing is saved when the key or the value is missing. The key itself stays, even without
    // values.
    return k != keys.end() && k->second.Values.erase(Fold(valueName)) != 0;
  });
}

bool RegDeleteKey(HKEY root, const std::string& path) {
  std::string p = Fold(CleanPath(path));
  if (p.empty()) return false;  // the root cannot be deleted
  return Modify(root, [&](TKeys& keys) {
    if (keys.erase(p) == 0) return false;
    // Every subkey: the paths that begin with "p\".
    std::string prefix = p + '\\';
    auto it = keys.lower_bound(prefix);
    while (it != keys.end() && it->first.compare(0, prefix.size(), prefix) == 0) it = keys.erase(it);
    return true;
  });
}
