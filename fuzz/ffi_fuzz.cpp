// The core's C interface with arbitrary arguments on a seeded database:
// every function, with fuzzed texts (NULL, broken UTF-8, anything), indexes,
// ids and minutes. Nothing may crash, and every text answer must be valid
// JSON. The database is seeded once and made afresh now and then, so the
// calls meet both the seeded day and what earlier calls left.
//
// Input: one byte choosing the function, then three 8-byte integers, then
// the texts, separated by NUL bytes; a text "\x01" stands for NULL.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/ffi/ffi.h"
#include "core/base/dates.h"
#include "core/store/day.h"
#include "core/store/store.h"
#include "core/sync/open_store.h"

namespace {

namespace fs = std::filesystem;

fs::path g_folder;
std::string g_db;

void seed() {
  for (const char* side : {"", "-wal", "-shm"}) fs::remove(g_db + side);
  auto s = corvane::sync::open_store(g_db);
  if (!s) std::abort();
  const std::string today = store::today();
  (void)s->add_tasks(today, {"Write #work", "Call mum", "Read @18:00"}, {});
  (void)s->save(today, 1, "- [ ] Write #work\n  - [ ] Outline\n- [x] Call mum\n- [ ] Read\n");
  (void)s->add_task(store::days_ago(-1), "Tomorrow's", {});
  (void)s->start_focus("Deep", 25);
  (void)s->remove_task(today, 2, "Call mum");
}

struct Input {
  std::uint8_t op = 0;
  std::int64_t n[3] = {0, 0, 0};
  std::vector<std::string> texts;
  std::vector<bool> null;
};

Input read(const std::uint8_t* data, std::size_t size) {
  Input in;
  if (size > 0) in.op = data[0];
  std::size_t at = 1;
  for (auto& n : in.n) {
    if (at + 8 <= size) std::memcpy(&n, data + at, 8);
    at += 8;
  }
  std::string rest = at < size ? std::string(reinterpret_cast<const char*>(data + at), size - at) : "";
  std::size_t from = 0;
  while (in.texts.size() < 4) {
    std::size_t end = rest.find('\0', from);
    std::string piece = rest.substr(from, end == std::string::npos ? std::string::npos : end - from);
    in.null.push_back(piece == "\x01");
    in.texts.push_back(std::move(piece));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  while (in.texts.size() < 4) {
    in.texts.emplace_back();
    in.null.push_back(false);
  }
  return in;
}

void expect_json(char* answer) {
  if (!answer) return;
  if (!nlohmann::json::accept(answer)) std::abort();
  corvane_free(answer);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/corvane-ffi-fuzz-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  g_folder = pattern;
  std::atexit([] {
    std::error_code ec;
    fs::remove_all(g_folder, ec);
  });
  g_db = (g_folder / "corvane.sqlite").string();
  // A scratch database: its writes wake nobody.
  setenv("CORVANE_DB", g_db.c_str(), 1);
  seed();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static int runs = 0;
  if (++runs % 500 == 0) seed();
  const Input in = read(data, size);
  auto text = [&](std::size_t i) -> const char* { return in.null[i] ? nullptr : in.texts[i].c_str(); };
  // The first text picks the database: the seeded one, or a refused path.
  const char* db = in.op & 0x80 ? text(3) : g_db.c_str();
  if (db && db != g_db.c_str()) db = in.null[3] ? nullptr : "\xff\xfe";
  const bool flag = in.n[2] & 1;
  switch (in.op % 15) {
    case 0: expect_json(corvane_today(db)); break;
    case 1: expect_json(corvane_preview(db, text(0))); break;
    case 2: (void)corvane_set_done(db, text(0), in.n[0] % 8, text(1), flag); break;
    case 3: (void)corvane_remove(db, text(0), in.n[0] % 8, text(1)); break;
    case 4: (void)corvane_restore(db, in.n[1]); break;
    case 5: (void)corvane_track(db, text(0), in.n[0], text(1), flag); break;
    case 6: (void)corvane_focus_start(db, text(1), in.n[1]); break;
    case 7: (void)corvane_focus_stop(db, in.n[1]); break;
    case 8: (void)corvane_focus_break(db, in.n[1], in.n[0]); break;
    case 9: (void)corvane_focus_resume(db, in.n[1]); break;
    case 10: expect_json(corvane_add_today(db, text(1), text(2), flag)); break;
    case 11: expect_json(corvane_add_shared(db, text(1), text(2), text(0))); break;
    case 12: corvane_lang(text(0)); break;
    case 13: {
      char* said = corvane_say(text(1));
      corvane_free(said);
      break;
    }
    default: {
      // The dates the widgets use, with fuzzed tasks.
      const std::string today = store::today();
      (void)corvane_set_done(db, today.c_str(), in.n[0] % 8, text(1), flag);
      expect_json(corvane_preview(db, store::days_ago(-1).c_str()));
      break;
    }
  }
  return 0;
}
