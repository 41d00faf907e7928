// Lists of names as the file and shell-item formats keep them: an abstract list with change
// notification, an array-backed list and an adapter that presents a framework string list
// through the same interface. Strings are UTF-8; the stream form is UTF-16 little-endian.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/Classes.h"

class TUnicodeStrings : public TObject {
 public:
  using TNotifyEvent = std::function<void(TObject* Sender)>;

  virtual int32_t GetCapacity() const { return GetCount(); }
  virtual void SetCapacity(int32_t) {}
  virtual int32_t GetCount() const = 0;
  virtual std::string Get(int32_t Index) const = 0;
  virtual void Put(int32_t Index, const std::string& S) = 0;
  virtual void Changed();
  virtual void Changing();
  // Appends; returns the count before the insertion.
  virtual int32_t Add(const std::string& S);
  // The highest index whose string equals S (exact), or -1.
  virtual int32_t IndexOf(const std::string& S) const;
  virtual void Insert(int32_t Index, const std::string& S) = 0;
  virtual void Clear() = 0;
  virtual void Delete(int32_t Index) = 0;
  virtual void Exchange(int32_t Index1, int32_t Index2);
  virtual void Move(int32_t CurIndex, int32_t NewIndex);

  // From another list of either kind; anything else raises the conversion error.
  void Assign(const TObject* Source);
  // Only into a framework string list.
  void AssignTo(TObject* Dest) const;
  void BeginUpdate();
  void EndUpdate();
  int32_t Count() const { return GetCount(); }
  // Joined by CR LF, no break after the last.
  std::string Text() const;
  // Split at CR, LF and CR LF; a break at the very end adds no empty line.
  void SetText(const std::string& Value);
  void SaveToStream(TStream& Stream) const;
  void SaveToFile(const std::string& FileName) const;

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  // Raises "Listenindex außerhalb des gültigen Bereichs (%d)".
  [[noreturn]] static void IndexError(int32_t Index);
  int32_t FUpdateCount = 0;
};

class TUnicodeStringList : public TUnicodeStrings {
 public:
  int32_t GetCapacity() const override { return int32_t(FStrings.size()); }
  void SetCapacity(int32_t Value) override;
  int32_t GetCount() const override { return FCount; }
  std::string Get(int32_t Index) const override;
  void Put(int32_t Index, const std::string& S) override;
  void Insert(int32_t Index, const std::string& S) override;
  void Clear() override;
  void Delete(int32_t Index) override;

 private:
  void Grow();
  std::vector<std::string> FStrings;  // its size is the capacity
  int32_t FCount = 0;
};

// A framework string list through the list interface; the wrapped list is not owned and
// keeps its own change notification.
class TUnicodeStringsAdapter : public TUnicodeStrings {
 public:
  explicit TUnicodeStringsAdapter(TStrings* AStrings) : FStrings(AStrings) {}
  int32_t GetCapacity() const override;
  void SetCapacity(int32_t) override {}
  int32_t GetCount() const override { return FStrings->Count(); }
  std::string Get(int32_t Index) const override { return FStrings->Get(Index); }
  void Put(int32_t Index, const std::string& S) override { FStrings->Put(Index, S); }
  void Insert(int32_t Index, const std::string& S) override { FStrings->Insert(Index, S); }
  void Clear() override { FStrings->Clear(); }
  void Delete(int32_t Index) override { FStrings->Delete(Index); }

 private:
  TStrings* FStrings;
};
