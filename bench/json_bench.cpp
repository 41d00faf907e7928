// JSON throughput next to RapidJSON, a fast third-party library that serves here only as
// a yardstick (it is used nowhere else in the program).
//
// Two documents are generated deterministically at start-up:
//   recipe  - about 1 MB of nested effect nodes ("id", "type", "enabled", numeric
//             parameters, curves, texts with some non-ASCII characters), as recipes are;
//   numbers - about 10 MB: one array of mixed integers and decimal numbers.
// For each document the work measured is:
//   Parse/ours      - ParseJSONText of the UTF-8 text, as requests arrive;
//   Write/ours      - AsJSon(indent = false, escape = true), the 7-bit compact text replies
//                     are written as;
//   Parse/rapidjson - a DOM parse (Document::Parse) of the same text;
//   Write/rapidjson - Writer output of that DOM into a string buffer with ASCII output
//                     encoding, so it escapes non-ASCII characters as ours does.
// Every benchmark reports the bytes of the source document per iteration, so the MB/s
// figures of one document compare directly; the counter x_rapidjson is our time per
// document divided by RapidJSON's for the same work. Freeing what the work produced (the
// parsed tree, the written text) is timed apart: free_ms, and x_rapidjson_with_free for
// work and freeing together. RapidJSON frees a parsed document by dropping its memory
// pool; ours releases every value, which is part of what a request costs. A summary with
// the goals (parsing within 3x, writing within 2x) is printed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "json/jsonobject.h"

namespace {

// ---------------------------------------------------------------------------------------
// Documents

class TGen {
 public:
  explicit TGen(uint32_t seed) : FRng(seed) {}
  uint32_t Next() { return FRng(); }
  uint32_t Below(uint32_t n) { return FRng() % n; }
  bool Chance(uint32_t percent) { return Below(100) < percent; }

 private:
  std::mt19937 FRng;
};

void AppendNumber(std::string& out, const char* fmt, double v) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, fmt, v);
  out.append(buf, size_t(n));
}

void AppendInt(std::string& out, int64_t v) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%" PRId64, v);
  out.append(buf, size_t(n));
}

// A parameter value: an integer, a short decimal (read as currency by our parser) or a
// double with many digits.
void AppendParamValue(TGen& g, std::string& out) {
  switch (g.Below(4)) {
    case 0: AppendInt(out, int64_t(g.Below(2000)) - 1000); break;
    case 1: AppendNumber(out, "%.2f", double(g.Below(100000)) / 100.0); break;
    case 2: AppendNumber(out, "%.6f", double(g.Next()) / 4294967296.0); break;
    default: AppendNumber(out, "%.12g", (double(g.Next()) - 2147483648.0) / 7919.0); break;
  }
}

const char* const kTypes[] = {"GaussianBlur", "Sharpen", "Curves", "Levels", "HueSaturation", "ColorBalance",
                              "Vignette", "Grain", "Crop", "Rotate", "Layer", "Mask", "Gradient", "Text"};
const char* const kParamNames[] = {"radius", "amount", "threshold", "opacity", "angle", "strength", "hue",
                                   "saturation", "lightness", "midpoint", "feather", "scale", "offsetX", "offsetY"};
const char* const kWords[] = {"Weichzeichner", "Schärfe", "Überblendung", "Farbstich", "Körnung", "Ebene",
                              "Maske", "Verlauf", "Größe", "Helligkeit", "Sättigung", "Café", "色調", "Ñandú",
                              "Dämmerung", "Lumière", "Grün", "Blau", "Rot", "Deckkraft", "Straße", "Kontrast"};

void AppendText(TGen& g, std::string& out, int words) {
  out.push_back('"');
  for (int i = 0; i < words; ++i) {
    if (i) out.push_back(' ');
    out.append(kWords[g.Below(std::size(kWords))]);
  }
  if (g.Chance(10)) out.append(" (C:\\\\Bilder\\\\2024/Urlaub)");  // a path with escapes
  out.push_back('"');
}

void AppendNode(TGen& g, std::string& out, int& id, int depth) {
  char idText[32];
  std::snprintf(idText, sizeof idText, "node-%06d", id++);
  out.append("{\"id\":\"").append(idText).append("\",\"type\":\"");
  out.append(kTypes[g.Below(std::size(kTypes))]);
  out.append("\",\"enabled\":").append(g.Chance(85) ? "true" : "false");
  out.append(",\"name\":");
  AppendText(g, out, 1 + int(g.Below(4)));
  out.append(",\"opacity\":");
  AppendNumber(out, "%.2f", double(g.Below(101)) / 100.0);
  out.append(",\"params\":{");
  // Distinct names: a run through the table from a random start.
  const int params = 3 + int(g.Below(6));
  const uint32_t first = g.Below(std::size(kParamNames));
  for (int i = 0; i < params; ++i) {
    if (i) out.push_back(',');
    out.push_back('"');
    out.append(kParamNames[(first + uint32_t(i)) % std::size(kParamNames)]);
    out.append("\":");
    AppendParamValue(g, out);
  }
  out.append("},\"color\":[");
  for (int i = 0; i < 4; ++i) {
    if (i) out.push_back(',');
    AppendInt(out, g.Below(256));
  }
  out.append("],\"curve\":[");
  const int points = 2 + int(g.Below(5));
  for (int i = 0; i < points; ++i) {
    if (i) out.push_back(',');
    out.push_back('[');
    AppendNumber(out, "%.4f", double(i) / double(points - 1));
    out.push_back(',');
    AppendNumber(out, "%.4f", double(g.Below(10001)) / 10000.0);
    out.push_back(']');
  }
  out.push_back(']');
  if (g.Chance(20)) out.append(",\"mask\":null");
  if (g.Chance(30)) {
    out.append(",\"comment\":");
    AppendText(g, out, 5 + int(g.Below(10)));
  }
  if (depth < 4 && g.Chance(depth == 0 ? 90 : 45)) {
    out.append(",\"children\":[");
    const int children = 1 + int(g.Below(4));
    for (int i = 0; i < children; ++i) {
      if (i) out.push_back(',');
      AppendNode(g, out, id, depth + 1);
    }
    out.push_back(']');
  }
  out.push_back('}');
}

std::string MakeRecipe() {
  TGen g(20240611);
  std::string out;
  out.reserve(1200000);
  out.append("{\"version\":3,\"name\":\"Sommerabend – warme Töne\",\"created\":1718100000000,");
  out.append("\"size\":{\"width\":6000,\"height\":4000},\"nodes\":[");
  int id = 0;
  bool first = true;
  while (out.size() < 1000000) {
    if (!first) out.push_back(',');
    first = false;
    AppendNode(g, out, id, 0);
  }
  out.append("]}");
  return out;
}

std::string MakeNumbers() {
  TGen g(4711);
  std::string out;
  out.reserve(10100000);
  out.push_back('[');
  bool first = true;
  while (out.size() < 10000000) {
    if (!first) out.push_back(',');
    first = false;
    switch (g.Below(5)) {
      case 0: AppendInt(out, int64_t(g.Below(1000))); break;
      case 1: AppendInt(out, (int64_t(g.Next()) << 20) - (int64_t(1) << 51)); break;
      case 2: AppendNumber(out, "%.2f", (double(g.Next()) - 2147483648.0) / 1000.0); break;
      case 3: AppendNumber(out, "%.15g", double(g.Next()) / 65536.0 + double(g.Next()) / 4294967296.0); break;
      default: AppendNumber(out, "%.8e", (double(g.Next()) + 1.0) * 1e-12); break;
    }
  }
  out.push_back(']');
  return out;
}

struct TDocument {
  const char* Name;
  std::string Text;
};

TDocument gDocs[2] = {{"recipe", {}}, {"numbers", {}}};

// ---------------------------------------------------------------------------------------
// Timing

struct TTimes {
  double Work = 0;      // seconds per document
  double Teardown = 0;  // seconds per document to free what the work produced
};
// By benchmark name, for the ratios and the summary.
std::map<std::string, TTimes> gTimes;

// Times body() alone; what it returns is freed outside the timed work and timed apart, so
// the figures show the parse itself and, beside it, what dropping the result costs.
template <class Body>
void Run(benchmark::State& state, const TDocument& doc, const std::string& name, const std::string& yardstick,
         Body body) {
  TTimes sum;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto result = body();
    const auto t1 = std::chrono::steady_clock::now();
    { auto gone = std::move(result); }
    const auto t2 = std::chrono::steady_clock::now();
    const double work = std::chrono::duration<double>(t1 - t0).count();
    state.SetIterationTime(work);
    sum.Work += work;
    sum.Teardown += std::chrono::duration<double>(t2 - t1).count();
    ++n;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(doc.Text.size()));
  if (!n) return;
  const TTimes perDoc{sum.Work / double(n), sum.Teardown / double(n)};
  gTimes[name] = perDoc;
  state.counters["free_ms"] = perDoc.Teardown * 1e3;
  auto it = gTimes.find(yardstick);
  if (it != gTimes.end() && it->second.Work > 0) {
    state.counters["x_rapidjson"] = perDoc.Work / it->second.Work;
    state.counters["x_rapidjson_with_free"] =
        (perDoc.Work + perDoc.Teardown) / (it->second.Work + it->second.Teardown);
  }
}

[[noreturn]] void Fail(const char* what, const char* doc) {
  std::fprintf(stderr, "json_bench: %s failed on the %s document\n", what, doc);
  std::exit(1);
}

void RegisterAll() {
  for (int d = 0; d < 2; ++d) {
    const TDocument& doc = gDocs[d];
    const std::string base = doc.Name;
    auto add = [&](const std::string& name, auto fn) {
      benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond)->UseManualTime();
    };

    add("Parse/rapidjson/" + base, [&doc, base](benchmark::State& s) {
      Run(s, doc, "Parse/rapidjson/" + base, "", [&] {
        auto dom = std::make_unique<rapidjson::Document>();
        dom->Parse(doc.Text.data(), doc.Text.size());
        if (dom->HasParseError()) Fail("RapidJSON parse", doc.Name);
        return dom;
      });
    });
    add("Parse/ours/" + base, [&doc, base](benchmark::State& s) {
      Run(s, doc, "Parse/ours/" + base, "Parse/rapidjson/" + base, [&] {
        IPtr<IJsonObject> v = ParseJSONText(doc.Text);
        if (!v) Fail("parse", doc.Name);
        return v;
      });
    });

    add("Write/rapidjson/" + base, [&doc, base](benchmark::State& s) {
      rapidjson::Document dom;
      dom.Parse(doc.Text.data(), doc.Text.size());
      if (dom.HasParseError()) Fail("RapidJSON parse", doc.Name);
      Run(s, doc, "Write/rapidjson/" + base, "", [&] {
        auto buf = std::make_unique<rapidjson::StringBuffer>();
        rapidjson::Writer<rapidjson::StringBuffer, rapidjson::UTF8<>, rapidjson::ASCII<>> w(*buf);
        if (!dom.Accept(w)) Fail("RapidJSON write", doc.Name);
        benchmark::DoNotOptimize(buf->GetString());
        return buf;
      });
    });
    add("Write/ours/" + base, [&doc, base](benchmark::State& s) {
      IPtr<IJsonObject> v = ParseJSONText(doc.Text);
      if (!v) Fail("parse", doc.Name);
      Run(s, doc, "Write/ours/" + base, "Write/rapidjson/" + base, [&] {
        std::string text = v->AsJSon(false, true);
        if (text.empty()) Fail("write", doc.Name);
        benchmark::DoNotOptimize(text.data());
        return text;
      });
    });
  }
}

// Checks once that both libraries read the documents completely, so no figure is that of
// a parse that gave up early.
void CheckDocuments() {
  for (const TDocument& doc : gDocs) {
    IPtr<IJsonObject> v = ParseJSONText(doc.Text);
    rapidjson::Document dom;
    dom.Parse(doc.Text.data(), doc.Text.size());
    if (!v || dom.HasParseError()) Fail("the check parse", doc.Name);
    const bool isArray = dom.IsArray();
    const int64_t expected = isArray ? int64_t(dom.Size()) : int64_t(dom["nodes"].Size());
    TJsonArray* items = isArray ? v->AsArray() : v->GetA("nodes");
    if (!items || items->Length() != expected) Fail("the item count check", doc.Name);
    std::string ours = v->AsJSon(false, true);
    IPtr<IJsonObject> again = ParseJSONText(ours);
    if (!again || again->AsJSon(false, true) != ours) Fail("the round trip check", doc.Name);
    std::printf("%-8s %9zu bytes, %7" PRId64 " top-level items, written by us as %zu bytes of 7-bit text\n", doc.Name,
                doc.Text.size(), expected, ours.size());
  }
}

void PrintSummary() {
  std::printf("\n%-8s %-14s %10s %10s %7s %6s\n", "document", "work", "ours MB/s", "RapidJSON", "ratio", "goal");
  for (const TDocument& doc : gDocs) {
    const double mb = double(doc.Text.size()) / 1e6;
    for (const char* work : {"Parse", "Write"}) {
      const std::string base = std::string("/") + doc.Name;
      auto ours = gTimes.find(std::string(work) + "/ours" + base);
      auto theirs = gTimes.find(std::string(work) + "/rapidjson" + base);
      if (ours == gTimes.end() || theirs == gTimes.end() || ours->second.Work <= 0 || theirs->second.Work <= 0)
        continue;
      const double goal = work[0] == 'P' ? 3.0 : 2.0;
      const double ratio = ours->second.Work / theirs->second.Work;
      std::printf("%-8s %-14s %10.1f %10.1f %6.2fx %5.0fx %s\n", doc.Name, work, mb / ours->second.Work,
                  mb / theirs->second.Work, ratio, goal, ratio <= goal ? "met" : "MISSED");
      if (work[0] == 'P') {
        // The same with the time to free the parsed document (RapidJSON frees its pool at once).
        const double o = ours->second.Work + ours->second.Teardown;
        const double t = theirs->second.Work + theirs->second.Teardown;
        std::printf("%-8s %-14s %10.1f %10.1f %6.2fx %6s (free: ours %.2f ms, RapidJSON %.2f ms)\n", doc.Name,
                    "Parse+free", mb / o, mb / t, o / t, "-", ours->second.Teardown * 1e3,
                    theirs->second.Teardown * 1e3);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  gDocs[0].Text = MakeRecipe();
  gDocs[1].Text = MakeNumbers();
  CheckDocuments();
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  PrintSummary();
  return 0;
}
