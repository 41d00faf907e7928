// The plain stream classes: an abstract byte stream that is not reference counted, a
// growing memory stream and a file stream. Codecs, string lists and the DNF stream read
// and write these; the reference-counted IStream family wraps them. Also the plain string
// list (strings with attached pointers, optional sorting, duplicate policy, text with line
// breaks) and the reference-count mix-in that gives such plain classes an interface face.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/InterfaceImp.h"

class TEncoding;

enum class TSeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };
inline constexpr TSeekOrigin soBeginning = TSeekOrigin::soBeginning;
inline constexpr TSeekOrigin soCurrent = TSeekOrigin::soCurrent;
inline constexpr TSeekOrigin soEnd = TSeekOrigin::soEnd;

class TStream : public TObject {
 public:
  // Up to count bytes; returns how many were transferred.
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t GetSize();
  virtual void SetSize(int64_t newSize) = 0;

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, soBeginning); }

  // Exactly count bytes, or EReadError "Stream-Lesefehler" / EWriteError "Stream-Schreibfehler".
  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  // Copies count bytes from the source's position; count 0 copies the whole source from its
  // start. One buffer of at most 61440 bytes. Returns the number of bytes copied.
  int64_t CopyFrom(TStream& source, int64_t count);

  static constexpr int64_t MaxBufSize = 0xF000;
};

// The bytes from the stream's position to its end. Read piece by piece, so a size that
// overstates the content costs no allocation beyond what was actually read.
std::string ReadRemainingBytes(TStream& Stream);

// A growing block of memory as a stream.
class TMemoryStream : public TStream {
 public:
  ~TMemoryStream() override;
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override { return FSize; }
  void SetSize(int64_t newSize) override;

  void* Memory() const { return FMemory; }
  void Clear();
  void LoadFromStream(TStream& source);
  void SaveToStream(TStream& dest);

 protected:
  // Points the stream at memory it does not own (read-only views); Clear forgets it.
  void SetPointer(void* ptr, int64_t size);
  // Grows the block to at least newCapacity bytes; EStreamError when memory is short.
  virtual void* Realloc(int64_t& newCapacity);

 private:
  void SetCapacity(int64_t newCapacity);
  // Makes room for at least needed bytes, growing the capacity geometrically.
  void Grow(int64_t needed);
  uint8_t* FMemory = nullptr;
  int64_t FSize = 0;
  int64_t FPosition = 0;
  int64_t FCapacity = 0;
  bool FOwnsMemory = true;
};

// File open modes: one access mode, optionally combined with one sharing mode. fmCreate
// creates the file or truncates an existing one and opens it for reading and writing.
inline constexpr uint16_t fmCreate = 0xFF00;
inline constexpr uint16_t fmOpenRead = 0x0000;
inline constexpr uint16_t fmOpenWrite = 0x0001;
inline constexpr uint16_t fmOpenReadWrite = 0x0002;
inline constexpr uint16_t fmShareCompat = 0x0000;
inline constexpr uint16_t fmShareExclusive = 0x0010;
inline constexpr uint16_t fmShareDenyWrite = 0x0020;
inline constexpr uint16_t fmShareDenyRead = 0x0030;
inline constexpr uint16_t fmShareDenyNone = 0x0040;

// A file as a stream. Sharing modes become advisory whole-file locks (flock) taken without
// waiting: fmShareExclusive and fmShareDenyRead an exclusive lock, fmShareDenyWrite a shared
// one, so such opens exclude each other across threads and processes. A file that cannot
// be opened or locked raises EFOpenError ("Datei "<name>" kann nicht geöffnet werden. ...");
// with fmCreate EFCreateError ("... kann nicht erstellt werden. ..."). Folders are refused.
class TFileStream : public TStream {
 public:
  TFileStream(const std::string& AFileName, uint16_t Mode, uint32_t Rights = 0666);
  ~TFileStream() override;
  // 0 when the system reports an error.
  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  // The new position, or -1 when the system refuses it (a negative position, for example).
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t GetSize() override;
  // Truncates or extends the file; EWriteError when the system refuses.
  void SetSize(int64_t newSize) override;

  const std::string& FileName() const { return FFileName; }
  int Handle() const { return FHandle; }

 private:
  std::string FFileName;
  int FHandle = -1;
};

enum class TDuplicates : uint8_t { dupIgnore = 0, dupAccept = 1, dupError = 2 };
inline constexpr TDuplicates dupIgnore = TDuplicates::dupIgnore;
inline constexpr TDuplicates dupAccept = TDuplicates::dupAccept;
inline constexpr TDuplicates dupError = TDuplicates::dupError;

// Orders text without regard to case: letters of ASCII, Latin-1, Latin Extended-A and the
// basic Greek and Cyrillic alphabets are folded to lower case, then code points compare
// (which is the byte order of UTF-8); malformed bytes sort after all characters, by value.
// Negative, 0 or positive.
int CompareStringsNoCase(std::string_view a, std::string_view b);
// Byte order: negative, 0 or positive.
int CompareStringsCase(std::string_view a, std::string_view b);

namespace classes_detail {
// Sorts count items in place through index comparisons and exchanges, as comparison
// functions that look items up by index need. O(n log n) whatever the comparison answers,
// and never touches an index outside 0..count-1.
void SortByIndex(int32_t count, const std::function<int(int32_t, int32_t)>& compare,
                 const std::function<void(int32_t, int32_t)>& exchange);
}  // namespace classes_detail

// A list of strings, each with an attached pointer the list does not own. Indexes are
// 0-based; an invalid one raises EStringListError "Listenindex außerhalb des gültigen
// Bereichs (%d)". Text is UTF-8; the text form ends every entry with CR LF.
class TStrings : public TObject {
 public:
  virtual int32_t GetCount() const = 0;
  int32_t Count() const { return GetCount(); }
  virtual std::string Get(int32_t Index) const = 0;
  virtual void Put(int32_t Index, const std::string& S);
  virtual void* GetObject(int32_t Index) const;
  virtual void PutObject(int32_t Index, void* AObject);
  virtual int32_t Add(const std::string& S);
  virtual int32_t AddObject(const std::string& S, void* AObject);
  virtual void Insert(int32_t Index, const std::string& S) = 0;
  virtual void InsertObject(int32_t Index, const std::string& S, void* AObject);
  virtual void Delete(int32_t Index) = 0;
  virtual void Clear() = 0;
  virtual void Exchange(int32_t Index1, int32_t Index2);
  // The first index whose string compares equal, else -1.
  virtual int32_t IndexOf(const std::string& S) const;
  void AddStrings(const TStrings& Strings);
  std::string Strings(int32_t Index) const { return Get(Index); }

  // Every entry followed by CR LF.
  virtual std::string GetText() const;
  // Clears the list and adds one entry per line; CR LF, LF and CR each end a line, and a
  // line break at the very end adds no empty entry.
  virtual void SetText(std::string_view Text);

  // Entries of the form name=value.
  int32_t IndexOfName(std::string_view Name) const;
  std::string Names(int32_t Index) const;
  std::string ValueFromIndex(int32_t Index) const;
  std::string Values(std::string_view Name) const;
  // Sets the value of the first entry with that name, adds "name=value" when there is none,
  // and deletes the entry when the value is empty.
  void SetValue(std::string_view Name, std::string_view Value);

  // Reads from the stream's position to its end. Without an encoding, a byte-order mark
  // chooses UTF-8, UTF-16LE or UTF-16BE, else the system code page (Windows-1252) applies;
  // the encoding used is remembered for saving.
  virtual void LoadFromStream(TStream& Stream, const TEncoding* Encoding = nullptr);
  // Writes the text in the given encoding, else the remembered one, else the system code
  // page; with WriteBOM the encoding's byte-order mark comes first.
  virtual void SaveToStream(TStream& Stream, const TEncoding* Encoding = nullptr) const;
  void LoadFromFile(const std::string& FileName, const TEncoding* Encoding = nullptr);
  void SaveToFile(const std::string& FileName, const TEncoding* Encoding = nullptr) const;
  const TEncoding* Encoding() const { return FEncoding; }

  bool WriteBOM = true;
  char NameValueSeparator = '=';

 protected:
  // Equal strings answer 0; the base compares without regard to case.
  virtual int CompareStrings(std::string_view a, std::string_view b) const;
  [[noreturn]] void IndexError(int32_t Index) const;

 private:
  const TEncoding* FEncoding = nullptr;
};

// The string list: optional sorting (binary search, insertion at the sorted position),
// duplicate policy for sorted lists, case-sensitive or not.
class TStringList : public TStrings {
 public:
  using TStringListSortCompare = std::function<int(TStringList& List, int32_t Index1, int32_t Index2)>;

  int32_t GetCount() const override { return int32_t(FItems.size()); }
  std::string Get(int32_t Index) const override;
  // A sorted list refuses it: EStringListError "Operation für sortierte Listen nicht zulässig".
  void Put(int32_t Index, const std::string& S) override;
  void* GetObject(int32_t Index) const override;
  void PutObject(int32_t Index, void* AObject) override;
  // Appends, or on a sorted list inserts at the sorted position; there an existing equal
  // string answers by Duplicates: dupIgnore gives its index, dupError raises
  // EStringListError "In der String-Liste sind Duplikate nicht zulässig", dupAccept adds.
  int32_t Add(const std::string& S) override;
  int32_t AddObject(const std::string& S, void* AObject) override;
  // A sorted list refuses it (EStringListError "Operation für sortierte Listen nicht
  // zulässig"); Index in 0..Count.
  void Insert(int32_t Index, const std::string& S) override;
  void InsertObject(int32_t Index, const std::string& S, void* AObject) override;
  void Delete(int32_t Index) override;
  void Clear() override;
  void Exchange(int32_t Index1, int32_t Index2) override;
  int32_t IndexOf(const std::string& S) const override;
  // Binary search of a sorted list: true with the lowest index of an equal string, else
  // false with the position where S would be inserted. On an unsorted list the answer is
  // meaningless (but never out of range).
  virtual bool Find(const std::string& S, int32_t& Index) const;
  // Sorts an unsorted list by CompareStrings; a sorted list is already in order.
  virtual void Sort();
  // Sorts an unsorted list with the comparison; its exceptions pass. A sorted list is
  // left as it is.
  virtual void CustomSort(const TStringListSortCompare& Compare);

  int32_t GetCapacity() const { return int32_t(FItems.capacity()); }
  void SetCapacity(int32_t NewCapacity);
  bool GetSorted() const { return FSorted; }
  void SetSorted(bool Value);
  bool GetCaseSensitive() const { return FCaseSensitive; }
  // Re-sorts a sorted list.
  void SetCaseSensitive(bool Value);
  TDuplicates GetDuplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates Value) { FDuplicates = Value; }

 protected:
  int CompareStrings(std::string_view a, std::string_view b) const override;
  void CheckIndex(int32_t Index) const;
  void InsertItem(int32_t Index, const std::string& S, void* AObject);

 private:
  struct TItem {
    std::string S;
    void* Object = nullptr;
  };
  void SortItems();
  std::vector<TItem> FItems;
  bool FSorted = false;
  bool FCaseSensitive = false;
  TDuplicates FDuplicates = dupIgnore;
};

