// Day page reading and rendering against a bare cmark-gfm parse of the same
// page. Goals: md::scan within 1.5x of a bare parse, md::render within 2x of
// a bare parse and render, and hostile pages (a table row of 50,000 cells,
// 10,000 nested list levels) within 20x of the realistic page, for both.
//
// Each benchmark times its subject and its yardstick alternately in the same
// loop, so both see the same machine load, and reports the ratio as the
// counter "ratio" next to the counter "goal". The time column is the
// subject's alone. The bare parses of the hostile pages take the table
// extension tens of seconds; they run (once) only with
//   CORVANE_BENCH_BARE_HOSTILE=1 bench/md_bench
#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "core/md/md.h"

namespace {

constexpr std::size_t kSize = 1 << 20;

// Days of notes and tasks, the way people write them, repeated to 1 MB.
std::string realistic_page() {
  static const char* const day =
      "# Monday\n\n"
      "Morning notes: call the #bank about the card, then **groceries**.\n"
      "Remember [the plan](https://example.org/plan) and `npm test` before lunch.\n\n"
      "- [ ] Buy **milk** and bread #home\n"
      "- [x] Call Ann about the trip #family\n"
      "  - [ ] Book the train (see <https://trains.example>)\n"
      "  - [ ] Pack ~~everything~~ the essentials\n"
      "    continued on a second line with a [link][ref]\n"
      "- [ ] Review PR #work &amp; reply to comments\n"
      "1. [ ] Draft the report\n"
      "2. [X] Send the invoice #work\n\n"
      "> A quote for the day, with *emphasis*\n"
      "> - [ ] and a quoted task #idea\n\n"
      "| time | what |\n|---|---|\n| 9:00 | standup #work |\n| 12:30 | lunch |\n\n"
      "```\ncode block #not-a-label\n```\n\n"
      "[ref]: https://example.org/ref\n\n";
  std::string page;
  page.reserve(kSize + 2048);
  while (page.size() < kSize) page += day;
  return page;
}

std::string wide_row_page() {
  std::string row = "|";
  for (int i = 0; i < 50000; ++i) row += " c |";
  std::string delimiter = "|";
  for (int i = 0; i < 50000; ++i) delimiter += "---|";
  std::string page = row + "\n" + delimiter + "\n";
  while (page.size() < kSize) page += row + "\n";
  return page;
}

std::string deep_list_page() {
  std::string line;
  for (int i = 0; i < 10000; ++i) line += "- ";
  line += "[ ] deep #task\n";
  std::string page;
  while (page.size() < kSize) page += line;
  return page;
}

const std::string& page_for(int which) {
  static const std::string pages[] = {realistic_page(), wide_row_page(), deep_list_page()};
  return pages[which];
}

cmark_node* bare_parse(const std::string& page, cmark_parser** parser_out) {
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
  }
  cmark_parser_feed(parser, page.data(), page.size());
  cmark_node* doc = cmark_parser_finish(parser);
  *parser_out = parser;
  return doc;
}

void bare_parse_only(const std::string& page) {
  cmark_parser* parser = nullptr;
  cmark_node* doc = bare_parse(page, &parser);
  benchmark::DoNotOptimize(doc);
  cmark_node_free(doc);
  cmark_parser_free(parser);
}

void bare_parse_render(const std::string& page) {
  cmark_parser* parser = nullptr;
  cmark_node* doc = bare_parse(page, &parser);
  char* html = cmark_render_html(doc, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
  benchmark::DoNotOptimize(html);
  std::free(html);
  cmark_node_free(doc);
  cmark_parser_free(parser);
}

void scan(const std::string& page) {
  md::Scan s = md::scan(page);
  benchmark::DoNotOptimize(s);
}

void render(const std::string& page) {
  std::string html = md::render(page);
  benchmark::DoNotOptimize(html);
}

using Work = void (*)(const std::string&);

double seconds(Work work, const std::string& page) {
  const auto t0 = std::chrono::steady_clock::now();
  work(page);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs `subject` on page `which` and `yardstick` on page `base` in turns;
// the iteration time is the subject's.
void versus(benchmark::State& state, Work subject, Work yardstick, int base, double goal) {
  const std::string& page = page_for(static_cast<int>(state.range(0)));
  const std::string& base_page = page_for(base);
  double subject_total = 0, yardstick_total = 0;
  for (auto _ : state) {
    yardstick_total += seconds(yardstick, base_page);
    const double t = seconds(subject, page);
    subject_total += t;
    state.SetIterationTime(t);
  }
  state.counters["ratio"] = subject_total / yardstick_total;
  state.counters["goal"] = goal;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_Scan(benchmark::State& state) { versus(state, scan, bare_parse_only, 0, 1.5); }
void BM_Render(benchmark::State& state) { versus(state, render, bare_parse_render, 0, 2.0); }
// Hostile pages against the realistic page through the same function.
void BM_ScanHostile(benchmark::State& state) { versus(state, scan, scan, 0, 20.0); }
void BM_RenderHostile(benchmark::State& state) { versus(state, render, render, 0, 20.0); }

// The bare parser alone, for reference.
void BM_Bare(benchmark::State& state, Work work) {
  const std::string& page = page_for(static_cast<int>(state.range(0)));
  for (auto _ : state) work(page);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

// Argument: 0 realistic, 1 one table row of 50,000 cells, 2 10,000 nested lists.
BENCHMARK(BM_Scan)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Render)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond);
// A few turns are enough: each takes a realistic page along.
BENCHMARK(BM_ScanHostile)->Arg(1)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderHostile)->Arg(1)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bare, parse, bare_parse_only)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Bare, parse_render, bare_parse_render)->Arg(0)->Unit(benchmark::kMillisecond);

const bool bare_hostile = [] {
  const char* on = std::getenv("CORVANE_BENCH_BARE_HOSTILE");
  if (on == nullptr || std::string(on) != "1") return false;
  benchmark::RegisterBenchmark("BM_Bare/parse_hostile", BM_Bare, Work{bare_parse_only})
      ->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_Bare/parse_render_hostile", BM_Bare, Work{bare_parse_render})
      ->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
