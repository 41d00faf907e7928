#include "framework/SysUtils.h"

#include <charconv>

TFormatArg::TFormatArg(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  FText.assign(buf, r.ptr);
}

std::string FormatText(std::string_view fmt, std::initializer_list<TFormatArg> args) {
  std::string out;
  out.reserve(fmt.size() + 16 * args.size());
  auto next = args.begin();
  for (size_t i = 0; i < fmt.size(); ++i) {
    char c = fmt[i];
    if (c != '%' || i + 1 >= fmt.size()) {
      out += c;
      continue;
    }
    char k = fmt[i + 1];
    if (k == '%') {
      out += '%';
      ++i;
    } else if (k == 's' || k == 'd' || k == 'u' || k == 'x' || k == 'g') {
      if (next != args.end()) out += (next++)->Text();
      ++i;
    } else {
      out += c;
    }
  }
  return out;
}
