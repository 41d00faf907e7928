// The JSON writer: values to text in a string, a stream, a file or a socket.
//
// Every text written here is valid JSON: characters that JSON forbids raw (control
// characters) are escaped also when escaping is off, numbers without a JSON form (NaN,
// infinities) are written null, and malformed UTF-8 in a string is written as U+FFFD.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "framework/Classes.h"
#include "framework/EncodingTools.h"
#include "framework/StreamInt.h"
#include "framework/SysUtils.h"
#include "json/JsonInternal.h"
#include "json/jsonobject.h"
#include "platform/SafeReplace.h"

using namespace json_detail;

namespace {

const char kHex[] = "0123456789abcdef";

// Writes one UTF-16 code unit as a backslash, a u and four lower-case hex digits, highest first:
// U+00E9 gives 0, 0, e, 9. The buffer has no terminator, hence the explicit length.
void AppendUnitEscape(std::string& out, char16_t u) {
  char buf[6] = {'\\', 'u', kHex[(u >> 12) & 15], kHex[(u >> 8) & 15], kHex[(u >> 4) & 15], kHex[u & 15]};
  out.append(buf, 6);
}

// The escape of the characters below U+0020 and of the quote and backslash; nullptr for
// the others.
const char* ShortEscape(char16_t u) {
  // Control characters without a two-character form, such as U+0001, reach the default too, and
  // the callers then use AppendUnitEscape. Each text returned is two characters long, which the
  // fixed-length append in EscapeJsonString relies on.
  switch (u) {
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\f': return "\\f";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '\\': return "\\\\";
    default: return nullptr;
  }
}

// A byte that the escaping string rule writes as it is.
inline bool IsPlain7(unsigned char b) { return b >= 0x20 && b <= 0x7F && b != '"' && b != '\\' && b != '/'; }
// A byte that the unescaped rule writes as it is, when the text is plain 7-bit.
inline bool IsPlainAscii(unsigned char b) { return b >= 0x20 && b < 0x80 && b != '"' && b != '\\'; }

// The string rule: the text between the quotes.
std::string EscapeJsonString(std::string_view s, bool escape) {
  std::string out;
  out.reserve(s.size() + 8);
  if (escape) {
    // 7-bit text: plain characters U+0020..U+007F in runs, everything else escaped by its
    // UTF-16 code units (a character beyond the basic plane as its two surrogates).
    size_t i = 0;
    while (i < s.size()) {
      const size_t runStart = i;
      while (i < s.size() && IsPlain7(static_cast<unsigned char>(s[i]))) ++i;
      out.append(s.data() + runStart, i - runStart);
      if (i >= s.size()) break;
      const unsigned char b = static_cast<unsigned char>(s[i]);
      if (b < 0x80) {
        if (const char* e = ShortEscape(b))
          out.append(e, 2);
        else if (b == '/')
          out.append("\\/", 2);
        else
          AppendUnitEscape(out, b);
        ++i;
        continue;
      }
      char32_t cp;
      EncodingTools::DecodeUTF8(s, i, cp);  // malformed bytes read as U+FFFD
      if (cp >= 0x10000) {
        // The surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and
        // whose low ten bits 0x200 give DE00.
        cp -= 0x10000;
        AppendUnitEscape(out, char16_t(0xD800 + (cp >> 10)));
        AppendUnitEscape(out, char16_t(0xDC00 + (cp & 0x3FF)));
      } else {
        AppendUnitEscape(out, char16_t(cp));
      }
    }
    return out;
  }
  // Unescaped: characters stay as they are, except the quote, the backslash and the
  // control characters, which JSON does not allow raw.
  size_t i = 0;
  while (i < s.size()) {
    size_t runStart = i;
    while (i < s.size()) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      if (b < 0x20 || b == '"' || b == '\\') break;
      if (b < 0x80) {
        ++i;
        continue;
      }
      // Decodes on a copy of the index: on malformed bytes i must still point at them, so that the
      // run ends before them and the branch below replaces them.
      size_t j = i;
      char32_t cp;
      if (!EncodingTools::DecodeUTF8(s, j, cp)) break;
      i = j;
    }
    out.append(s.substr(runStart, i - runStart));
    if (i >= s.size()) break;
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (const char* e = ShortEscape(b))
        out.append(e);
      else
        AppendUnitEscape(out, b);
      ++i;
    } else {
      char32_t cp;
      EncodingTools::DecodeUTF8(s, i, cp);  // malformed: skipped, written as U+FFFD
      EncodingTools::AppendUTF8(out, EncodingTools::ReplacementChar);
    }
  }
  return out;
}

// Appends pieces to the writer until one fails; the first negative result sticks.
class TSink {
 public:
  explicit TSink(TJsonWriter& w) : FWriter(w) {}
  // After a negative result the writer is not called again, so a caller may chain several puts and
  // test for failure once.
  bool Put(std::string_view s) {
    if (FResult < 0) return false;
    FResult = FWriter.Append(s.data(), int32_t(s.size()));
    return FResult >= 0;
  }
  bool Put(char c) { return Put(std::string_view(&c, 1)); }
  bool LineBreak(int32_t level) {
    std::string s = "\r\n";
    s.append(size_t(std::max(level, 0)), ' ');
    return Put(s);
  }
  // Replaces the stored result with that of a nested WriteTo, so a failure inside a child stops
  // the parent's output as well.
  void Set(int32_t r) { FResult = r; }
  bool Failed() const { return FResult < 0; }
  int32_t Result() const { return FResult; }

 private:
  TJsonWriter& FWriter;
  int32_t FResult = 0;
};

// Puts the text written by the string rule, in one piece; text that needs no escape is put
// as it is, without a copy.
bool PutJsonString(TSink& out, std::string_view s, bool escape) {
  // The two scans differ over the slash: a/b is put unchanged when escaping is off, but goes
  // through EscapeJsonString and becomes a\/b when it is on. Putting one piece matters because the
  // UTF-16 writer converts each piece by itself, so a character must not be split between two.
  size_t i = 0;
  if (escape)
    while (i < s.size() && IsPlain7(static_cast<unsigned char>(s[i]))) ++i;
  else
    while (i < s.size() && IsPlainAscii(static_cast<unsigned char>(s[i]))) ++i;
  if (i == s.size()) return out.Put(s);
  return out.Put(EscapeJsonString(s, escape));
}

// A nil value is not skipped, since it is written null. A method has no JSON text, and a value
// already being processed would lead back into itself, so leaving it out ends the cycle.
bool Skipped(const IPtr<IJsonObject>& v) { return v && (v->IsType(stMethod) || v->GetProcessing()); }

// A stream over a file descriptor, for SaveTo(file name).
class TFdStream : public TStream {
 public:
  // The descriptor is borrowed: the stream does not close it, so it must stay open for as long as
  // the stream is used.
  explicit TFdStream(int fd) : FFd(fd) {}
  int32_t Read(void* buffer, int32_t count) override {
    ssize_t r = ::read(FFd, buffer, size_t(count));
    return r < 0 ? 0 : int32_t(r);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    const char* p = static_cast<const char*>(buffer);
    int32_t done = 0;
    // One write may take fewer bytes than asked, so the loop goes on from where it stopped. An
    // interrupting signal repeats the call; another error ends the loop, and the short count tells
    // the caller.
    while (done < count) {
      ssize_t r = ::write(FFd, p + done, size_t(count - done));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += int32_t(r);
    }
    return done;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int whence = origin == soBeginning ? SEEK_SET : origin == soCurrent ? SEEK_CUR : SEEK_END;
    return ::lseek(FFd, off_t(offset), whence);
  }
  void SetSize(int64_t newSize) override {
    if (::ftruncate(FFd, off_t(newSize)) != 0) throw EStreamError(RTLConsts::SWriteError);
  }

 private:
  int FFd;
};

}  // namespace

// ---------------------------------------------------------------------------------------
// Number texts

namespace {

// The number texts, written into a buffer of at least 40 characters; the length written.
size_t FormatDoubleTo(char* out, double value) {
  auto put = [&](std::string_view t) {
    std::memcpy(out, t.data(), t.size());
    return t.size();
  };
  if (std::isnan(value)) return put(std::signbit(value) ? "-NAN" : "NAN");
  if (std::isinf(value)) return put(value < 0 ? "-INF" : "INF");
  // Negative zero compares equal to zero, so it loses its sign here.
  if (value == 0) return put("0");
  // Rounded to 15 significant digits: d.dddddddddddddde±x.
  char buf[64];
  // One digit before the point and 14 after it make the 15, so the sum of 0.1 and 0.2 comes out as
  // 0.3.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, 14);
  std::string_view t(buf, size_t(r.ptr - buf));
  const bool neg = t.front() == '-';
  if (neg) t.remove_prefix(1);
  const size_t e = t.find('e');
  char digits[20];
  size_t nd = 0;
  digits[nd++] = t[0];
  for (size_t k = 2; k < e; ++k) digits[nd++] = t[k];
  int exp = 0;
  // from_chars accepts a minus sign but no plus, so a plus is stepped over.
  std::from_chars(t.data() + e + 1 + (t[e + 1] == '+' ? 1 : 0), t.data() + t.size(), exp);
  while (nd > 1 && digits[nd - 1] == '0') --nd;

  char* p = out;
  if (neg) *p++ = '-';
  // Exponents from -4 to 14 are written as plain decimals, the others in E form: 1e15 gives 1E15
  // and 0.000015 gives 1.5E-5.
  if (exp >= 15 || exp < -4) {
    *p++ = digits[0];
    if (nd > 1) {
      *p++ = '.';
      std::memcpy(p, digits + 1, nd - 1);
      p += nd - 1;
    }
    *p++ = 'E';
    p = std::to_chars(p, p + 8, exp).ptr;
    return size_t(p - out);
  }
  if (exp >= 0) {
    const size_t intDigits = size_t(exp) + 1;
    // All the digits lie before the point: 1200 has the digits 12 and the exponent 3, so two zeros
    // fill the four integer places.
    if (nd <= intDigits) {
      std::memcpy(p, digits, nd);
      p += nd;
      std::memset(p, '0', intDigits - nd);
      p += intDigits - nd;
    } else {
      std::memcpy(p, digits, intDigits);
      p += intDigits;
      *p++ = '.';
      std::memcpy(p, digits + intDigits, nd - intDigits);
      p += nd - intDigits;
    }
    return size_t(p - out);
  }
  *p++ = '0';
  *p++ = '.';
  // For 0.00012 the exponent is -4, so three zeros go between the point and the digits 12.
  std::memset(p, '0', size_t(-exp - 1));
  p += -exp - 1;
  std::memcpy(p, digits, nd);
  p += nd;
  return size_t(p - out);
}

// Into a buffer of at least 32 characters; the length written.
size_t FormatCurrencyTo(char* out, Currency value) {
  const bool neg = value.Raw < 0;
  // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose positive
  // counterpart has no signed form.
  const uint64_t a = neg ? uint64_t(0) - uint64_t(value.Raw) : uint64_t(value.Raw);
  char* p = out;
  if (neg) *p++ = '-';
  p = std::to_chars(p, p + 24, a / 10000).ptr;
  unsigned frac = unsigned(a % 10000);
  if (frac) {
    // The leading zeros must stay: 50 ten-thousandths become 0050 and, trimmed at the end, .005.
    // As frac is not zero here, the trimming loop is sure to stop at a digit.
    char f[4] = {char('0' + frac / 1000), char('0' + frac / 100 % 10), char('0' + frac / 10 % 10),
                 char('0' + frac % 10)};
    size_t nf = 4;
    while (f[nf - 1] == '0') --nf;
    *p++ = '.';
    std::memcpy(p, f, nf);
    p += nf;
  }
  return size_t(p - out);
}

}  // namespace

// NaN and infinities come out as words such as NAN and -INF, which are not JSON; WriteTo tests for
// them first and writes null.
std::string FormatJsonDouble(double value) {
  char buf[40];
  return std::string(buf, FormatDoubleTo(buf, value));
}

std::string FormatJsonCurrency(Currency value) {
  char buf[32];
  return std::string(buf, FormatCurrencyTo(buf, value));
}

// ---------------------------------------------------------------------------------------
// WriteTo

int32_t TJsonObject::WriteTo(TJsonWriter& writer, bool indent, bool escape, int32_t level) {
  // Tested before the scope below raises the flag, or each call would take itself for a cycle.
  if (FProcessing) return writer.Append("null", 4);
  TNestingGuard guard;
  if (guard.TooDeep()) return -1;
  TProcessingScope processing(FProcessing);
  TSink out(writer);
  switch (FDataType) {
    case stNull: out.Put("null"); break;
    case stBoolean: out.Put(FO.b ? "true" : "false"); break;
    case stInt: {
      char buf[24];
      out.Put(std::string_view(buf, size_t(std::to_chars(buf, buf + sizeof buf, FO.i).ptr - buf)));
      break;
    }
    case stDouble: {
      char buf[40];
      out.Put(std::isfinite(FO.d) ? std::string_view(buf, FormatDoubleTo(buf, FO.d)) : std::string_view("null"));
      break;
    }
    case stCurrency: {
      char buf[32];
      out.Put(std::string_view(buf, FormatCurrencyTo(buf, Currency::FromRaw(FO.i))));
      break;
    }
    case stString:
      out.Put('"') && PutJsonString(out, FP.s, escape) && out.Put('"');
      // A string reports 0 instead of the length last written; callers of WriteTo look only at the
      // sign of the result.
      if (!out.Failed()) out.Set(0);
      break;
    case stMethod: break;
    case stObject: {
      if (FO.o->Count() == 0) {
        out.Put("{}");
        break;
      }
      out.Put('{');
      if (indent) ++level;
      bool first = true;
      TJsonAvlIterator it(FO.o);
      while (!out.Failed() && it.MoveNext()) {
        TJsonAvlEntry* e = it.GetIter();
        const IPtr<IJsonObject>& v = e->Value();
        // Decided before the comma and the name are put, so an omitted member leaves no stray
        // separator.
        if (Skipped(v)) continue;
        if (!first) out.Put(',');
        first = false;
        if (indent) out.LineBreak(level);
        out.Put('"') && PutJsonString(out, e->Name(), escape) && out.Put(indent ? "\": " : "\":");
        // Leaves before the child is written, because Set would overwrite the failure with the
        // child's result.
        if (out.Failed()) break;
        if (v)
          out.Set(v->WriteTo(writer, indent, escape, level));
        else
          out.Put("null");
      }
      if (indent) {
        --level;
        out.LineBreak(level);
      }
      out.Put('}');
      break;
    }
    case stArray: {
      TJsonArray* a = FO.a;
      if (a->Length() == 0) {
        out.Put("[]");
        break;
      }
      out.Put('[');
      // An array breaks the line only once, after its bracket; its items then share that line
      // unless a nested container breaks it.
      if (indent) {
        ++level;
        out.LineBreak(level);
      }
      bool first = true;
      for (int32_t i = 0; i < a->Length() && !out.Failed(); ++i) {
        const IPtr<IJsonObject>& v = a->FArray[size_t(i)];
        if (Skipped(v)) continue;
        if (!first) out.Put(',');
        first = false;
        if (v)
          out.Set(v->WriteTo(writer, indent, escape, level));
        else
          out.Put("null");
      }
      if (indent) --level;
      out.Put(']');
      break;
    }
  }
  return out.Result();
}

std::string TJsonObject::AsJSon(bool indent, bool escape) {
  TJsonWriterString w;
  int32_t r = WriteTo(w, indent, escape, 0);
  if (r < 0) return std::string();
  return std::move(w.Data());
}

// Counts UTF-16 code units, because the fake writer does. With escape on the text is 7-bit, so the
// figure is also its length in bytes.
int64_t TJsonObject::CalcSize(bool indent, bool escape) {
  TJsonWriterFake w;
  if (WriteTo(w, indent, escape, 0) < 0) return 0;
  return w.Size();
}

int64_t TJsonObject::SaveTo(IStream* stream, bool indent, bool escape) {
  if (!stream) return 0;
  int32_t r;
  // Escaped text is 7-bit, so its bytes can be written as they are; unescaped text may hold other
  // characters and goes out as UTF-16 little endian.
  if (escape) {
    TJsonAnsiWriterStream w(stream);
    r = WriteTo(w, indent, escape, 0);
    if (r < 0) w.Reset();
  } else {
    TJsonUnicodeWriterStream w(stream);
    r = WriteTo(w, indent, escape, 0);
    if (r < 0) w.Reset();
  }
  // This is the size of the whole stream, not the amount this call added.
  return r < 0 ? 0 : stream->GetSize();
}

int64_t TJsonObject::SaveTo(TStream& stream, bool indent, bool escape) {
  int32_t r;
  if (escape) {
    TJsonAnsiWriterStream w(&stream);
    r = WriteTo(w, indent, escape, 0);
    if (r < 0) w.Reset();
  } else {
    TJsonUnicodeWriterStream w(&stream);
    r = WriteTo(w, indent, escape, 0);
    if (r < 0) w.Reset();
  }
  return r < 0 ? 0 : stream.GetSize();
}

int64_t TJsonObject::SaveTo(const std::string& fileName, bool indent, bool escape) {
  // Written in full under a temporary name beside the target, then renamed over it, so a
  // failed write never leaves a truncated file behind (a link stays a link, the mode and
  // owner stay the old file's).
  PlatformFiles::TSafeReplace replace;
  if (!replace.Begin(fileName))
    throw EFCreateError(::Format(RTLConsts::SFCreateErrorEx, fileName, std::string(std::strerror(errno))));
  int64_t size = 0;
  bool ok = false;
  {
    TFdStream s(replace.Fd());
    int32_t r;
    if (escape) {
      TJsonAnsiWriterStream w(&s);
      r = WriteTo(w, indent, escape, 0);
    } else {
      TJsonUnicodeWriterStream w(&s);
      r = WriteTo(w, indent, escape, 0);
    }
    ok = r >= 0;
    size = s.GetSize();
  }
  if (!ok) return 0;
  if (!replace.Commit()) {
    // Kept at once, because building the message may change errno.
    int err = errno;
    throw EFCreateError(
        replace.WithFailureNote(::Format(RTLConsts::SFCreateErrorEx, fileName, std::string(std::strerror(err)))));
  }
  return size;
}

// Text already sent cannot be taken back: a result of 0 may mean that the peer has received part
// of it.
int64_t TJsonObject::SaveTo(TJsonSocket socket, bool indent, bool escape) {
  TJsonWriterSock w(socket);
  if (WriteTo(w, indent, escape, 0) < 0) return 0;
  return w.Size();
}

// ---------------------------------------------------------------------------------------
// Sinks

int32_t TJsonWriter::Append(const char* nulTerminated) {
  return Append(nulTerminated, nulTerminated ? int32_t(std::strlen(nulTerminated)) : 0);
}

int32_t TJsonWriterString::Append(const char* chars, int32_t count) {
  if (count <= 0) return 0;
  // Growing at least twofold keeps the copying in proportion to the text, however small the pieces
  // are.
  if (size_t(count) >= FBuf.capacity() - FBuf.size())
    FBuf.reserve(std::max(FBuf.capacity() * 2, FBuf.size() + size_t(count) + 8));
  FBuf.append(chars, size_t(count));
  return count;
}

void TJsonWriterStream::Reset() {
  if (FIStream) {
    FIStream->SetSize(0);
    FIStream->SetPosition(0);
  } else if (FStream) {
    FStream->SetSize(0);
    FStream->SetPosition(0);
  }
}

// A count of zero succeeds, so an empty string value is no error; having neither stream gives -1,
// which stops the TSink.
int32_t TJsonWriterStream::WriteBytes(const void* data, int32_t count) {
  if (count <= 0) return 0;
  if (FIStream)
    FIStream->WriteBuffer(data, count);
  else if (FStream)
    FStream->WriteBuffer(data, count);
  else
    return -1;
  return count;
}

int32_t TJsonAnsiWriterStream::Append(const char* chars, int32_t count) { return WriteBytes(chars, count); }

int32_t TJsonUnicodeWriterStream::Append(const char* chars, int32_t count) {
  if (count <= 0) return 0;
  // The result counts the bytes after conversion, so a 7-bit piece of 4 characters returns 8.
  std::string bytes = EncodingTools::UTF8ToUTF16LE(std::string_view(chars, size_t(count)));
  return WriteBytes(bytes.data(), int32_t(bytes.size()));
}

int32_t TJsonWriterFake::Append(const char* chars, int32_t count) {
  if (count <= 0) return 0;
  int32_t units = 0;
  ForEachUnit(std::string_view(chars, size_t(count)), [&](char16_t) { ++units; });
  FSize += units;
  return units;
}

int32_t TJsonWriterSock::Append(const char* chars, int32_t count) {
  int32_t sent = 0;
  while (sent < count) {
    // MSG_NOSIGNAL turns writing to a closed connection into an error return; otherwise SIGPIPE
    // would by default end the process.
    ssize_t r = ::send(FSocket.Handle, chars + sent, size_t(count - sent), MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return -1;
    sent += int32_t(r);
  }
  FSize += sent;
  return sent;
}
