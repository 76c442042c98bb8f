// Merging a day page edited from an older revision with the page as it is
// stored now. A clean line merge (diff3, through libgit2 on in-memory
// buffers, no repository) keeps both sides exactly. When the two sides
// touched the same lines the conflicted text is of no use to a planner, so
// the editor's text wins and the stored side's task changes (ticks and
// unticks, added tasks, removed tasks) are carried over by task text with
// the proven page edits; nothing is ever dropped on a guess.
#include <dlfcn.h>
#include <git2.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/base/l10n.h"
#include "core/md/md.h"
#include "core/md/md_edit.h"
#include "core/md/md_move.h"
#include "core/store/store.h"

namespace store {
namespace {

// libgit2 drags in Kerberos, SSH, TLS, HTTP and PCRE, some fourteen
// libraries that every start of every program would load for one merge
// that most runs never make. It is opened on the first merge instead, and
// only the three functions the merge calls are looked up, once.
struct Git {
  int (*init)() = nullptr;
  int (*merge_file)(git_merge_file_result*, const git_merge_file_input*, const git_merge_file_input*,
                    const git_merge_file_input*, const git_merge_file_options*) = nullptr;
  void (*result_free)(git_merge_file_result*) = nullptr;
};

template <typename F>
bool find(void* lib, const char* name, F& out) {
  void* at = ::dlsym(lib, name);
  out = reinterpret_cast<F>(at);
  return at != nullptr;
}

// The loaded library, or none (said once on standard error) when it is
// missing; libgit2's global state is set up once and never torn down, as
// other threads may merge at any time.
const Git* git() {
  static const std::optional<Git> loaded = []() -> std::optional<Git> {
    Git g;
    void* lib = ::dlopen(CORVANE_GIT2_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!lib || !find(lib, "git_libgit2_init", g.init) || !find(lib, "git_merge_file", g.merge_file) ||
        !find(lib, "git_merge_file_result_free", g.result_free)) {
      const char* why = ::dlerror();
      std::fprintf(stderr, "%s\n",
                   l10n::fill("The line merge is not available (the library {lib} can't be loaded: {e}); an edited "
                              "day page is merged by its tasks instead.",
                              {{"lib", CORVANE_GIT2_SONAME}, {"e", why ? why : "?"}})
                       .c_str());
      return std::nullopt;
    }
    g.init();
    return g;
  }();
  return loaded ? &*loaded : nullptr;
}

git_merge_file_input input(std::string_view text) {
  git_merge_file_input in = GIT_MERGE_FILE_INPUT_INIT;
  // An empty buffer still needs a pointer.
  in.ptr = text.empty() ? "" : text.data();
  in.size = text.size();
  return in;
}

// The diff3 merge's text when it merged cleanly; none on a conflict (or
// when libgit2 cannot merge at all, which is treated the same way).
std::optional<std::string> line_merge(std::string_view base, std::string_view mine, std::string_view stored) {
  const Git* g = git();
  if (!g) return std::nullopt;
  const git_merge_file_input b = input(base), m = input(mine), s = input(stored);
  git_merge_file_result out{};
  if (g->merge_file(&out, &b, &m, &s, nullptr) != 0) return std::nullopt;
  std::optional<std::string> merged;
  if (out.automergeable) merged.emplace(out.ptr ? std::string(out.ptr, out.len) : std::string());
  g->result_free(&out);
  return merged;
}

// How many tasks, and how many checked tasks, carry each text.
struct Tally {
  std::unordered_map<std::string, std::size_t> all, checked;
  explicit Tally(const std::vector<md::Task>& tasks) {
    for (const auto& t : tasks) {
      ++all[t.text];
      if (t.done) ++checked[t.text];
    }
  }
  static std::size_t of(const std::unordered_map<std::string, std::size_t>& m, const std::string& text) {
    auto it = m.find(text);
    return it == m.end() ? 0 : it->second;
  }
  std::size_t count(const std::string& text) const { return of(all, text); }
  std::size_t ticked(const std::string& text) const { return of(checked, text); }
};

std::string_view trimmed(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The result page with its tasks and counts kept in step with each change.
class Merged {
 public:
  explicit Merged(std::string page) : page_(std::move(page)), tasks_(md::tasks(page_)), tally_(tasks_) {}
  const std::string& page() const { return page_; }
  const std::vector<md::Task>& tasks() const { return tasks_; }
  const Tally& tally() const { return tally_; }
  void set(std::string page) {
    if (page == page_) return;
    page_ = std::move(page);
    tasks_ = md::tasks(page_);
    tally_ = Tally(tasks_);
  }

 private:
  std::string page_;
  std::vector<md::Task> tasks_;
  Tally tally_;
};

// A task line of the stored side left out of an added block because the
// result already had it; put back under the added task once the removed
// blocks are gone, if the result then lacks it.
struct Deferred {
  std::string parent;  // the added task's text
  std::size_t index = 0;  // the line's index in the stored page
  std::string text;
};

// The stored side's block of an added task, or its bare line when the
// block cannot be taken out cleanly. Lines under it that the result already
// has as often as the stored page are left out (and deferred): inserting
// them again would duplicate a task, for instance when the stored side
// renamed a parent whose block the editor changed.
std::string added_block(std::string_view stored, const md::Task& t, const Tally& result, const Tally& st,
                        std::vector<Deferred>& deferred) {
  std::string line = std::string("- [") + (t.done ? "x" : " ") + "] " + t.text;
  auto taken = md::take(stored, t.index, t.text);
  if (!taken) return line;
  const auto lines = md::tasks(taken->block);
  std::unordered_map<std::string, std::size_t> in_block;
  std::vector<std::size_t> cut;
  for (std::size_t j = 1; j < lines.size(); ++j) {
    const std::string& text = lines[j].text;
    const std::size_t room = st.count(text) > result.count(text) ? st.count(text) - result.count(text) : 0;
    if (++in_block[text] <= room) continue;
    if (!cut.empty() && md::parent(lines, j) && std::count(cut.begin(), cut.end(), *md::parent(lines, j))) continue;
    cut.push_back(j);
    deferred.push_back({t.text, t.index + j, text});
  }
  if (cut.empty()) return std::move(taken->block);
  if (auto rest = md::cut(taken->block, cut)) return std::move(*rest);
  return line;
}

// Pass 1: ticks, unticks and added tasks of the stored side.
void carry_stored(Merged& result, std::string_view stored, const std::vector<md::Task>& stored_tasks,
                  const Tally& base, const Tally& st, std::vector<Deferred>& deferred) {
  for (const md::Task& t : stored_tasks) {
    if (t.done && st.ticked(t.text) > base.ticked(t.text) && result.tally().ticked(t.text) < st.ticked(t.text)) {
      if (auto k = md::locate(result.tasks(), t.index, t.text, md::Want::Open))
        if (auto ticked = md::set_done(result.page(), *k, t.text, true)) result.set(std::move(*ticked));
    }
    // An untick is a change as much as a tick: a task the stored side
    // opened again is opened in the result too, by the same count.
    if (!t.done && st.ticked(t.text) < base.ticked(t.text) &&
        result.tally().ticked(t.text) > st.ticked(t.text)) {
      if (auto k = md::locate(result.tasks(), t.index, t.text, md::Want::Done))
        if (auto opened = md::set_done(result.page(), *k, t.text, false)) result.set(std::move(*opened));
    }
    if (st.count(t.text) > base.count(t.text) && result.tally().count(t.text) < st.count(t.text)) {
      const std::string block = added_block(stored, t, result.tally(), st, deferred);
      if (auto in = md::insert_block_at(result.page(), block)) result.set(std::move(in->page));
    }
  }
}

// Pass 2: tasks the stored side removed, taken out only where the editor's
// block is still the base's block.
void drop_removed(Merged& result, std::string_view base, const std::vector<md::Task>& base_tasks,
                  const Tally& base_tally, const Tally& st) {
  for (const md::Task& t : base_tasks) {
    if (!(st.count(t.text) < base_tally.count(t.text) && result.tally().count(t.text) > st.count(t.text))) continue;
    auto was = md::take(base, t.index, t.text);
    auto now = md::take(result.page(), t.index, t.text);
    if (was && now && trimmed(was->block) == trimmed(now->block)) result.set(std::move(now->rest));
  }
}

// Deferred lines that the removals left missing go back under their added
// parent (or where new tasks go).
void put_back_deferred(Merged& result, std::string_view stored, const Tally& st,
                       const std::vector<Deferred>& deferred) {
  for (const Deferred& d : deferred) {
    if (result.tally().count(d.text) >= st.count(d.text)) continue;
    auto taken = md::take(stored, d.index, d.text);
    if (!taken) continue;
    std::optional<md::Inserted> in;
    if (auto parent = md::locate(result.tasks(), d.index, d.parent, md::Want::Any))
      in = md::insert_under(result.page(), *parent, taken->block);
    if (!in) in = md::insert_block_at(result.page(), taken->block);
    if (in) result.set(std::move(in->page));
  }
}

}  // namespace

std::string merge_day(std::string_view base, std::string_view mine, std::string_view stored) {
  if (stored == base || mine == stored) return std::string(mine);
  if (mine == base) return std::string(stored);
  if (auto clean = line_merge(base, mine, stored)) return std::move(*clean);
  const auto base_tasks = md::tasks(base), stored_tasks = md::tasks(stored);
  const Tally base_tally(base_tasks), stored_tally(stored_tasks);
  Merged result{std::string(mine)};
  std::vector<Deferred> deferred;
  carry_stored(result, stored, stored_tasks, base_tally, stored_tally, deferred);
  drop_removed(result, base, base_tasks, base_tally, stored_tally);
  put_back_deferred(result, stored, stored_tally, deferred);
  return result.page();
}

}  // namespace store
