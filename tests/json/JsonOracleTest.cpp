// Writes what the library makes of the documents of tests/oracle/json_oracle.sh, which
// then checks it with Python's json module. Runs only inside that script.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "json/jsonobject.h"
#include "tests/support/TestSupport.h"

namespace json_oracle_test {

namespace {

namespace fs = std::filesystem;

void WriteForms(const IPtr<IJsonObject>& v, const fs::path& stem) {
  testsupport::WriteFile(stem.string() + ".esc", v->AsJSon(false, true));
  testsupport::WriteFile(stem.string() + ".ind", v->AsJSon(true, true));
  testsupport::WriteFile(stem.string() + ".raw", v->AsJSon(false, false));
}

TEST(JsonOracle, DISABLED_WriteDocuments) {
  const char* dir = std::getenv("JSON_ORACLE_DIR");
  ASSERT_NE(dir, nullptr) << "run by tests/oracle/json_oracle.sh";
  fs::path root(dir);
  fs::create_directories(root / "out");
  fs::create_directories(root / "badout");
  int parsed = 0;
  for (const auto& e : fs::directory_iterator(root / "in")) {
    // Files are read as streams: the encoding comes from the bytes.
    IPtr<IJsonObject> v = TJsonObject::ParseFile(e.path().string(), true);
    EXPECT_TRUE(v) << e.path();
    if (!v) continue;
    ++parsed;
    WriteForms(v, root / "out" / e.path().stem());
    // Our own text reads back to the same text.
    IPtr<IJsonObject> again = TJsonObject::ParseString(v->AsJSon(false, false), true, false);
    ASSERT_TRUE(again) << e.path();
    EXPECT_EQ(again->AsJSon(false, true), v->AsJSon(false, true)) << e.path();
  }
  EXPECT_GT(parsed, 0);
  for (const auto& e : fs::directory_iterator(root / "bad")) {
    for (bool strict : {true, false}) {
      IPtr<IJsonObject> v = TJsonObject::ParseString(testsupport::ReadFile(e.path()), strict, true);
      if (v && strict) WriteForms(v, root / "badout" / e.path().stem());
      EXPECT_FALSE(v) << e.path() << (strict ? " strict" : " lenient");
    }
  }
}

}  // namespace

}  // namespace json_oracle_test
