// The "thumbasset" request's size rule.
#include <gtest/gtest.h>

#include "server/App.Worker.Thumbnail.h"

namespace thumb_asset_task_test {

namespace {

TEST(ThumbAssetTask, SizeIsTakenOnlyFromTwoIntegers) {
  // Unless both members are integers the pair becomes 512 x 0, so a lone width of 100 is dropped.
  // Zero and negatives pass unchanged, while 4294967296, too big for int32_t, turns both sides
  // into -1.
  struct Case {
    const char* request;
    int32_t w, h;
  } cases[] = {
      {"{\"width\":100,\"height\":50}", 100, 50},
      {"{\"width\":\"100\",\"height\":50}", 512, 0},
      {"{\"width\":100}", 512, 0},
      {"{\"width\":100.5,\"height\":50}", 512, 0},
      {"{}", 512, 0},
      {"{\"width\":0,\"height\":-3}", 0, -3},
      {"{\"width\":2147483647,\"height\":1}", 2147483647, 1},
      {"{\"width\":4294967296,\"height\":1}", -1, -1},
      {"[1,2]", 512, 0},
  };
  for (const Case& c : cases) {
    // No row expects 7, so an output left unwritten would fail.
    int32_t w = 7, h = 7;
    ThumbAssetSize(TJsonObject::ParseString(c.request, true), w, h);
    EXPECT_EQ(w, c.w) << c.request;
    EXPECT_EQ(h, c.h) << c.request;
  }
}

}  // namespace

}  // namespace thumb_asset_task_test
