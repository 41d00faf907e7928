// The run-time basics every unit shares: the exception family and text formatting.
//
// Failures travel as exceptions derived from Exception; the class name a console
// line or an error text shows is ClassName(), named as the system names it.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <type_traits>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }
  const std::string& Message() const noexcept { return FMessage; }
  virtual const char* ClassName() const noexcept { return "Exception"; }

 protected:
  std::string FMessage;
};

// Declares an exception class with its system name.
#define PWK_DECLARE_EXCEPTION(Name, Base)                                   \
  class Name : public Base {                                                \
   public:                                                                  \
    using Base::Base;                                                       \
    const char* ClassName() const noexcept override { return #Name; }       \
  }

PWK_DECLARE_EXCEPTION(EAbstractError, Exception);
PWK_DECLARE_EXCEPTION(EArgumentException, Exception);
PWK_DECLARE_EXCEPTION(EArgumentOutOfRangeException, EArgumentException);
PWK_DECLARE_EXCEPTION(EAssertionFailed, Exception);
PWK_DECLARE_EXCEPTION(EConvertError, Exception);
PWK_DECLARE_EXCEPTION(EIntfCastError, Exception);
PWK_DECLARE_EXCEPTION(EInvalidCast, Exception);
PWK_DECLARE_EXCEPTION(EInvalidOperation, Exception);
PWK_DECLARE_EXCEPTION(EListError, Exception);
PWK_DECLARE_EXCEPTION(EStringListError, Exception);
PWK_DECLARE_EXCEPTION(EOutOfMemory, Exception);
PWK_DECLARE_EXCEPTION(EStreamError, Exception);
PWK_DECLARE_EXCEPTION(EReadError, EStreamError);
PWK_DECLARE_EXCEPTION(EWriteError, EStreamError);
PWK_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
PWK_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);
PWK_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);

// A built-in text as the program is written (German): it is translated each time it is
// used, as a resource string is when it is loaded (LoadResString in framework/Gettext.h),
// so a text shown after a change of language arrives in that language.
std::string LoadResString(const std::string& Text);
struct TResourceString {
  const char* Text;
  std::string Load() const { return LoadResString(Text); }
  operator std::string() const { return Load(); }
};
inline std::string operator+(const std::string& A, const TResourceString& B) { return A + B.Load(); }
inline std::string operator+(const TResourceString& A, const std::string& B) { return A.Load() + B; }
// Compared as the text the user sees (translated); C++20 also gives the reversed form.
inline bool operator==(const std::string& A, const TResourceString& B) { return A == B.Load(); }

// Texts of the run-time library's own errors, as the user sees them.
namespace RTLConsts {
inline constexpr TResourceString SArgumentOutOfRange{"Argument außerhalb des Bereichs"};
inline constexpr TResourceString SAbstractError{"Abstrakter Fehler"};
inline constexpr TResourceString SIntfCastError{"Schnittstelle nicht unterstützt"};
inline constexpr TResourceString SInvalidCast{"Ungültige Typumwandlung"};
inline constexpr TResourceString SReadError{"Stream-Lesefehler"};
inline constexpr TResourceString SWriteError{"Stream-Schreibfehler"};
inline constexpr TResourceString SMemoryStreamError{
    "Expandieren des Speicher-Stream wegen Speichermangel nicht möglich"};
inline constexpr TResourceString SListIndexError{"Listenindex außerhalb des gültigen Bereichs (%d)"};
inline constexpr TResourceString SDuplicateItem{"Duplikate in Liste nicht erlaubt"};
inline constexpr TResourceString SDuplicateString{"In der String-Liste sind Duplikate nicht zulässig"};
inline constexpr TResourceString SSortedListError{"Operation für sortierte Listen nicht zulässig"};
inline constexpr TResourceString SFCreateErrorEx{"Datei \"%s\" kann nicht erstellt werden. %s"};
inline constexpr TResourceString SFOpenErrorEx{"Datei \"%s\" kann nicht geöffnet werden. %s"};
inline constexpr TResourceString SIntfStillReferenced{"Interface wird noch referenziert! "};
}  // namespace RTLConsts

// One argument of Format: text or a number, converted once.
class TFormatArg {
 public:
  TFormatArg(std::string_view s) : FText(s) {}
  TFormatArg(const std::string& s) : FText(s) {}
  TFormatArg(const char* s) : FText(s ? s : "") {}
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>, int> = 0>
  TFormatArg(T v) : FText(std::to_string(v)) {}
  TFormatArg(double v);
  const std::string& Text() const { return FText; }

 private:
  std::string FText;
};

// Replaces %s, %d, %u, %x (as given text) and %g in order with the arguments; %% is a
// percent sign. Missing arguments leave the placeholder out; surplus ones are ignored.
std::string FormatText(std::string_view fmt, std::initializer_list<TFormatArg> args);

template <typename... A>
std::string Format(std::string_view fmt, A&&... args) {
  return FormatText(fmt, {TFormatArg(std::forward<A>(args))...});
}
// A built-in text as the pattern: translated first.
template <typename... A>
std::string Format(const TResourceString& fmt, A&&... args) {
  const std::string pattern = fmt.Load();
  return FormatText(pattern, {TFormatArg(std::forward<A>(args))...});
}

inline std::string IntToStr(int64_t v) { return std::to_string(v); }

// Integer text as the run-time library reads it: leading blanks, a sign, then decimal
// digits or a hexadecimal number after '$', "0x" or "x". Hexadecimal gives the bits as
// written ($FFFFFFFF is -1 as a 32-bit number). False for anything else or out of range.
bool TryStrToInt64(std::string_view s, int64_t& value);
bool TryStrToInt(std::string_view s, int32_t& value);
int32_t StrToIntDef(std::string_view s, int32_t Default);
