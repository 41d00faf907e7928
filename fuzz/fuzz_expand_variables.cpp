// Fuzz target for result naming: a sink's name pattern expanded with the worker's
// variables for a photo, then cut to the result's file name with the extension of a
// format. The input is three lines: pattern, format, photo path. The variables are the
// program's "filename" and a few fixed ones whose values hold '%', separators and "..".
// Whatever the input, the name must be one plain entry of its folder: no '/', '\', ':' or
// NUL, not empty, "." or "..", and within the length a result name may have (a name that
// only begins with dots, such as "..jpg.png", is a plain entry).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "framework/VariableImp.h"
#include "tasks/Task.ApplyRecipe.h"

namespace fuzz_expand_variables {

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class TFixedVariable : public TVariable {
 public:
  IPtr<IStringList> VariableNames(const IPtr<IInterfaceList>& Info) override {
    IPtr<IStringList> names = TVariable::VariableNames(Info);
    for (auto& [name, value] : kValues) names->Add(name);
    return names;
  }
  void DoGetValue(const std::string& Name, const IPtr<IInterfaceList>&, std::string& Value) override {
    for (auto& [name, value] : kValues)
      if (name == Name) Value = value;
  }

 private:
  static inline const std::vector<std::pair<std::string, std::string>> kValues = {
      {"pct", "50%"},         {"up", "../.."},          {"seps", "a/b\\c:d"},
      {"ref", "%filename%/%up%"}, {"self", "x%self%y"}, {"dots", "..%%.."},
  };
};

IPtr<IVariableList> Variables() {
  static IPtr<IVariableList> list = [] {
    IPtr<IVariableList> l(New<TVariableList>());
    l->RegisterVariable(IPtr<IVariable>(New<TISourceFileNameVariable>()));
    l->RegisterVariable(IPtr<IVariable>(New<TFixedVariable>()));
    return l;
  }();
  return list;
}

std::string NextLine(std::string_view& rest) {
  size_t end = rest.find('\n');
  std::string line(rest.substr(0, end));
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string pattern = NextLine(rest);
  const std::string format = NextLine(rest);
  const std::string source = NextLine(rest);
  const std::string expanded = ExpandVariables(Variables(), pattern, CreateSourceFileContext(source), true);
  const std::string ext = FormatToFileExt(format);
  Check(!ext.empty() && ext[0] == '.');
  const std::string name = OutputFileName(expanded, ext);
  Check(!name.empty() && name != "." && name != "..");
  Check(name.size() <= MaxOutputNameLength);
  Check(name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos);
  return 0;
}

}  // namespace fuzz_expand_variables
