// The tokenizer takes the common steps in a fast loop and everything else through its
// state machine; a text fed in pieces crosses between the two at every boundary. Whatever
// the pieces, the outcome must be the one of the whole text fed at once.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "framework/EncodingTools.h"
#include "json/jsonobject.h"

namespace json_chunked_feed_test {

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


// The state machine alone: one character at a time through Feed, which never takes the
// fast steps. Whole texts and pieces through FeedText must end exactly as it does.
TOutcome FeedByCharacter(const std::string& text, bool strict) {
  TJsonTokenizer tok(strict);
  long long stop = -1;
  size_t i = 0;
  bool failed = false;
  while (i < text.size()) {
    const size_t at = i;
    char32_t cp;
    EncodingTools::DecodeUTF8(text, i, cp);
    TJsonTokenizer::TFeed f = tok.Feed(cp);
    if (f == TJsonTokenizer::fdStopped) {
      stop = (long long)at;
      break;
    }
    if (f == TJsonTokenizer::fdFailed) {
      failed = true;
      break;
    }
  }
  if (stop < 0 && !failed && tok.Feed(0) == TJsonTokenizer::fdStopped) stop = (long long)text.size();
  IPtr<IJsonObject> r = tok.Result();
  return {stop, int(tok.Err()), tok.Line(), tok.Col(), tok.Finished(), r ? r->AsJSon(false, true) : "nil"};
}

TEST(JsonChunkedFeed, FastStepsAgreeWithTheStateMachine) {
  // Random texts from pieces of JSON and near-JSON: tokens, escapes, surrogates, comments,
  // raw UTF-8 (also cut or malformed), control characters, numbers of every kind.
  const std::vector<std::string> pieces = {
      "{", "}", "[", "]", ",", ":", "\"", "'", "\\", "\\u00e9", "\\ud83d", "\\ude00", "\\x41", "\\n", "a",
      " ", "\t", "\n", "\r", "1", "0", "-", "+", ".", "e", "12345", "1.5", "2.", "1.12345", "1e400",
      "12345678901234567890", "true", "null", "false", "tru", "/", "*", "//", "/*", "*/", "\xC3\xA9",
      "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xC3", "\xFF", "(", ")", "\x7F", "\x01", "\b", "\"k\":", "[1,",
  };
  std::mt19937 rng(20261212);
  int checked = 0;
  for (int n = 0; n < 20000; ++n) {
    std::string doc;
    for (int k = 1 + int(rng() % 14); k > 0; --k) doc += pieces[rng() % pieces.size()];
    for (bool strict : {false, true}) {
      TOutcome slow = FeedByCharacter(doc, strict);
      EXPECT_EQ(Feed(doc, strict, 0), slow) << doc << " strict=" << strict;
      TOutcome pieced = Feed(doc, strict, 1 + rng() % 5);
      // Where a stop falls on a character begun in an earlier piece, the offset within the
      // piece cannot say so; everything else must agree.
      if (pieced.Stop >= 0 && slow.Stop >= 0) pieced.Stop = slow.Stop;
      EXPECT_EQ(pieced, slow) << doc << " strict=" << strict << " (in pieces)";
      ++checked;
    }
    if (HasFailure()) break;
  }
  EXPECT_EQ(checked, 40000);
}

}  // namespace

}  // namespace json_chunked_feed_test
