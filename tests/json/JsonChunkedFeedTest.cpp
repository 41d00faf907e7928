// The tokenizer takes the common steps in a fast loop and everything else through its
// state machine; a text fed in pieces crosses between the two at every boundary. Whatever
// the pieces, the outcome must be the one of the whole text fed at once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/jsonobject.h"

namespace {

struct TOutcome {
  long long Stop;
  int Err;
  int Line;
  int Col;
  bool Finished;
  std::string Value;
  bool operator==(const TOutcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TOutcome& o) {
  return os << "stop=" << o.Stop << " err=" << o.Err << " line=" << o.Line << " col=" << o.Col
            << " fin=" << o.Finished << " value=" << o.Value;
}

TOutcome Feed(const std::string& text, bool strict, size_t chunk) {
  TJsonTokenizer tok(strict);
  size_t stop = std::string::npos;
  if (chunk == 0) {
    stop = tok.FeedText(text, true);
  } else {
    size_t pos = 0;
    while (pos < text.size()) {
      size_t n = std::min(chunk, text.size() - pos);
      stop = tok.FeedText(std::string_view(text).substr(pos, n), false);
      if (stop != std::string::npos) stop += pos;  // the offset is within the piece
      pos += n;
      if (stop != std::string::npos || (tok.Err() != teSuccess && tok.Err() != teContinue)) break;
      chunk = chunk * 7 % 13 + 1;  // vary the piece sizes
    }
    if (stop == std::string::npos && tok.Err() == teContinue) {
      stop = tok.FeedText("", true);
      if (stop != std::string::npos) stop += pos;
    }
  }
  IPtr<IJsonObject> r = tok.Result();
  return {stop == std::string::npos ? -1LL : (long long)stop, int(tok.Err()), tok.Line(), tok.Col(),
          tok.Finished(), r ? r->AsJSon(false, true) : "nil"};
}

TEST(JsonChunkedFeed, PiecesGiveTheOutcomeOfTheWholeText) {
  const std::vector<std::string> docs = {
      R"({"id":1,"type":"blur","enabled":true,"radius":2.5,"items":[1,-2,3.25e2,null,false]})",
      "[1, 2 ,\n 3,\t\"a\\u00e4b\\n\", {\"k\" : [ ] }, {}]",
      "{\"caption\":\"Stra\xC3\x9F" "e\",\"x\":12345678901234567890}",
      "// comment\n{\"a\": /* inline */ 1}",
      "{\"a\":1,}",
      "[1,2",
      "{\"a\" 1}",
      "\"unterminated",
      "  42  ",
      "[\"\\ud83d\\ude00\", \"\\ud800\"]",
      "{\"deep\":[[[[[[[[[[1]]]]]]]]]]}",
      "[1e400, -0.0, 0.1, 123456789012345678]",
      "{'single':'quotes'}",
      "[tru]",
      "{\"a\":1}{\"b\":2}",
  };
  for (const std::string& doc : docs)
    for (bool strict : {false, true}) {
      TOutcome whole = Feed(doc, strict, 0);
      for (size_t chunk : {1u, 2u, 5u, 11u}) EXPECT_EQ(Feed(doc, strict, chunk), whole) << doc << " strict=" << strict << " chunk=" << chunk;
    }
}

}  // namespace
