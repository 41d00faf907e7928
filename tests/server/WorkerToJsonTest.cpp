// The worker object's JSON dump, read back by Python's json module.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "json/JsonRtti.h"
#include "server/App.Worker.h"
#include "tests/support/TestSupport.h"

namespace worker_to_json_test {

namespace {

TEST(WorkerToJson, PythonReadsTheDump) {
  std::unique_ptr<TWorker> worker(New<TWorker>("inproc://back\"end", nullptr));
  IPtr<IJsonObject> j = worker->ToJson();
  ASSERT_TRUE(j);
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("w.json"), j->AsJSon());
  std::string cmd = testsupport::Python() + " -c \"import json,sys\n"
                    "d=json.load(open(sys.argv[1]))\n"
                    "print(sorted(d.items()))\" " +
                    dir.File("w.json");
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(p);
  char buf[512] = {};
  std::string out;
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  EXPECT_EQ(::pclose(p), 0);
  EXPECT_EQ(out, "[('FChannel', 'inproc://back\"end'), ('FContext', None), ('FTasks', None)]\n");
  // Through a context of the caller's, the same.
  TJsonRttiContext ctx;
  EXPECT_EQ(worker->ToJson(&ctx)->AsJSon(), j->AsJSon());
}

}  // namespace

}  // namespace worker_to_json_test
