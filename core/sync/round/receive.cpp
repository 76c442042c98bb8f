// Receiving: the reading order of devices, the passes over one device's
// files, the take-in of payloads and the judging of what still waits.
#include "core/sync/round/receive.h"

#include <algorithm>
#include <limits>

#include "core/base/l10n.h"
#include "core/sync/state/json.h"
#include "core/sync/state/kv.h"
#include "core/sync/state/kv_keys.h"
#include "core/sync/state/kv_list.h"

namespace corvane::sync {
namespace {

using I64 = std::int64_t;

constexpr std::string_view kMissingNotice =
    "Some synced files are missing. If this lasts, open Corvane on the device that wrote them.";
constexpr std::string_view kNewerNotice =
    "The synced data was written by a newer Corvane. Update the app on this device.";
constexpr std::string_view kDamagedNotice =
    "Some synced files can't be opened: damaged, or written with another recovery key. Sync goes on with "
    "everything else.";
constexpr std::string_view kForeignNotice =
    "There are files from a device that can't be opened with this recovery key. If none of your devices is "
    "missing, forget it in the list of devices.";
constexpr std::string_view kCloudNotice =
    "The cloud copy is older than what your devices have read: it may have been put back to an earlier "
    "state. Open Corvane on your other devices, or forget the ones that are gone.";

// Zero means no override. This is a plain variable, so it must not be changed while another thread
// is receiving.
std::uint64_t snapshot_limit = 0;

std::uint64_t max_snapshot() { return snapshot_limit ? snapshot_limit : kMaxSnapshotPayload; }

std::int64_t budget_limit = 0;

// Serves twice: as the allowance a round starts with, and in take_in() as the most that one
// payload may inflate to.
std::int64_t read_budget() { return budget_limit ? budget_limit : kReadBudget; }

// An addition overflows only when both operands have the same sign, so the sign of b alone tells
// which end to stop at.
I64 add_sat(I64 a, I64 b) {
  I64 r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? std::numeric_limits<I64>::max() : std::numeric_limits<I64>::min();
  return r;
}
// Here the direction is reversed: taking away a negative number can only overflow upwards.
I64 sub_sat(I64 a, I64 b) {
  I64 r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? std::numeric_limits<I64>::max() : std::numeric_limits<I64>::min();
  return r;
}

// The budget stops at zero and never goes below, which is why read_device() can test for exactly
// 0. Charging 25 against 10 leaves 0.
void charge(I64& budget, std::size_t bytes) {
  const I64 amount = bytes > static_cast<std::uint64_t>(std::numeric_limits<I64>::max())
                         ? std::numeric_limits<I64>::max()
                         : static_cast<I64>(bytes);
  budget = amount >= budget ? 0 : budget - amount;
}

bool is_device_id(std::string_view s) {
  return s.size() == 16 && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A binary search, so the list has to be ascending.
bool holds(const std::vector<I64>& numbers, I64 n) { return std::binary_search(numbers.begin(), numbers.end(), n); }

// Whether every number from first to last is in the ascending list.
bool holds_run(const std::vector<I64>& numbers, I64 first, I64 last) {
  auto a = std::lower_bound(numbers.begin(), numbers.end(), first);
  auto b = std::lower_bound(numbers.begin(), numbers.end(), last);
  if (a == numbers.end() || b == numbers.end() || *a != first || *b != last) return false;
  // In an ascending list without repeats, the distance between positions equals the distance
  // between values only when there is no hole. For 3, 4, 6 and the run 3 to 6 it is 2 against 3,
  // so the run is incomplete. Unsigned arithmetic keeps the subtraction from overflowing.
  return static_cast<std::uint64_t>(b - a) == static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
}

void push_unique(std::vector<std::string>& list, const std::string& id) {
  if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
}

// The failure kind after one more refusal: newer, once set, stays.
void refuse(std::optional<crypt::Bad>& failure, crypt::Bad kind) {
  if (failure != crypt::Bad::Newer) failure = kind;
}

// One round's reading of all devices.
class Receiver {
 public:
  Receiver(store::Connection& db, Carrier& carrier, const crypt::Keys& keys, doc::Doc& document)
      : db_(db), carrier_(carrier), keys_(keys), doc_(document) {}

  store::Result<Received> run(const DeviceMap& devices);

 private:
  // `numbers` points into the map given to run(), so that map must stay unchanged while the queue
  // is being read.
  struct Device {
    std::string id;
    const std::vector<I64>* numbers;
    I64 pos;
  };
  // What one device's reading came to.
  struct State {
    // `p` moves forward as files are accepted, while `p0` keeps the position the round began with;
    // p0 == 0 marks a device nothing was accepted from before.
    I64 p = 0, p0 = 0;
    std::optional<crypt::Bad> failure;
    int failures = 0;
    bool newest_first = false, opened = false, snap_taken = false, budget_cut = false;
    std::optional<Content> accepted;
  };
  // Number goes on to the next candidate, Pass starts again from the new position, and End leaves
  // the device for this round.
  enum class Next { Number, Pass, End };

  store::Status retry_stash();
  store::Result<std::vector<Device>> order(const DeviceMap& devices);
  store::Status read_device(const Device& d);
  store::Result<Next> read_file(const Device& d, State& s, I64 n);
  store::Result<std::optional<Bytes>> collect(const Device& d, State& s, I64 first, I64 last, Bytes joined);
  enum class Taken { Yes, Unreadable, TooLarge };
  Taken take_in(Bytes payload, const Content& header);
  Next advance(const Device& d, State& s, I64 n, I64 q, const Content& header);
  store::Status judge(const Pending& pending, const std::vector<std::string>& previous_unread);
  store::Status check_cloud_copy(const DeviceMap& devices);
  // The first such notice is kept; further files that cannot be understood add nothing to it.
  void understand_failed() {
    if (!out_.error_notice)
      out_.error_notice = l10n::fill("A synced file could not be understood. Update Corvane on every device.");
  }

  store::Connection& db_;
  Carrier& carrier_;
  const crypt::Keys& keys_;
  doc::Doc& doc_;
  std::string self_;
  // One allowance for the whole round, shared by all devices, so those early in the order can use
  // up what later ones would need.
  I64 budget_ = read_budget();
  std::vector<Pending> pending_;
  Received out_;
};

// Works on the document only: the rows stay in the table whether or not a merge succeeds.
store::Status Receiver::retry_stash() {
  auto stmt = db_.prepare("SELECT bytes FROM sync_stash ORDER BY n");
  if (!stmt) return stmt.error();
  for (;;) {
    auto row = stmt->step();
    if (!row) return row.error();
    if (!*row) break;
    const Bytes bytes = stmt->blob(0);
    (void)doc::merge_in(doc_, bytes);  // a stashed change that still fails waits for the next round
  }
  return {};
}

// Devices already read from come first, in map order, and new ones follow. Rotating the new ones
// by `turn` varies which of them gets the remaining budget first.
store::Result<std::vector<Receiver::Device>> Receiver::order(const DeviceMap& devices) {
  std::vector<Device> known, fresh;
  for (const auto& [id, numbers] : devices) {
    // Devices without files are dropped here, which is what allows read_device() to call back() on
    // the list.
    if (id == self_ || numbers.empty()) continue;
    auto pos = device_pos(db_, id);
    if (!pos) return pos.error();
    const I64 p = pos->value_or(0);
    (p > 0 ? known : fresh).push_back(Device{id, &numbers, p});
  }
  auto turn = state::kv_int(db_, kv::kTurn);
  if (!turn) return turn.error();
  out_.turn = turn->value_or(0);
  if (fresh.size() >= 2) {
    const I64 size = static_cast<I64>(fresh.size());
    // With three new devices and a turn of -1, the remainder is -1, adding the size makes 2, and
    // the shift is 2.
    const I64 shift = ((out_.turn % size) + size) % size;  // never negative, whatever `turn` holds
    std::rotate(fresh.begin(), fresh.begin() + shift, fresh.end());
  }
  known.insert(known.end(), fresh.begin(), fresh.end());
  return known;
}

// Reads one device in passes. Each pass walks the numbers beyond the current position and ends
// early when a file moves that position, so the next pass is computed afresh. What remains unread
// at the end is handed to judge() as a Pending entry.
store::Status Receiver::read_device(const Device& d) {
  const std::vector<I64>& numbers = *d.numbers;
  const I64 last = numbers.back();
  State s;
  s.p = s.p0 = d.pos;
  if (s.p >= last) return {};
  bool again = true;
  while (again) {
    again = false;
    std::vector<I64> wanted(std::upper_bound(numbers.begin(), numbers.end(), s.p), numbers.end());
    // The reverse order holds only while nothing has been accepted. Once the position has moved,
    // reading is ascending again.
    if (s.p == 0 && s.newest_first) std::reverse(wanted.begin(), wanted.end());
    for (const I64 n : wanted) {
      // Checked before a file is begun and not during it, so a file or snapshot already started is
      // finished even if it uses more than was left.
      if (budget_ == 0) {
        s.budget_cut = true;
        break;
      }
      // A new device whose files fail twice may still have a later snapshot that makes the old
      // ones unnecessary. If files 1 and 2 cannot be opened and 7 to 8 is a snapshot, reading from
      // the top reaches 7 without trying 3 to 6.
      if (s.p == 0 && s.p0 == 0 && s.failures >= 2 && !s.newest_first) {
        s.newest_first = true;
        again = true;
        break;
      }
      // The two failures from the ascending pass still count, so two more without a single file
      // opened end the attempt.
      if (s.newest_first && !s.opened && s.failures > 3) break;
      auto next = read_file(d, s, n);
      if (!next) return next.error();
      if (*next == Next::Number) continue;
      again = *next == Next::Pass;
      break;
    }
  }
  // A row is made only if the position moved. The name, the time and the acknowledgement come from
  // the last accepted header; a header that does not mention this device counts as an
  // acknowledgement of 0.
  if (s.accepted) {
    const Content& h = *s.accepted;
    auto ack = h.seen.find(self_);
    out_.devices.push_back(DeviceRow{d.id, first_chars(h.name, kMaxDeviceName), s.p, h.at,
                                     ack == h.seen.end() ? 0 : ack->second, s.snap_taken ? 1 : 0});
  }
  if (s.p < last) {
    // The last flag tells whether the very next number is absent from the listing, as opposed to
    // being there but unread.
    pending_.push_back(Pending{d.id, s.p, s.failure, s.p0 > 0 || s.opened, s.budget_cut, !holds(numbers, s.p + 1)});
  }
  return {};
}

store::Result<Receiver::Next> Receiver::read_file(const Device& d, State& s, I64 n) {
  // The fixed charge is made before the fetch, so names that turn out to be missing use up the
  // budget too.
  charge(budget_, kFileCharge);
  const std::string name = file_name(d.id, n);
  auto got = fetch(carrier_, name);
  if (!got) return got.error();
  if (got->state == Fetched::State::Missing) return Next::Number;
  if (got->state == Fetched::State::Unusable) {
    // Only fills in a reason where there is none; a kind found earlier by trying to open a file is
    // kept.
    if (!s.failure) s.failure = crypt::Bad::Damaged;
    ++s.failures;
    return Next::Number;
  }
  charge(budget_, got->bytes.size());
  auto opened = crypt::open_sealed(keys_, name, got->bytes);
  got->bytes = Bytes();
  if (!opened) {
    refuse(s.failure, opened.error());
    ++s.failures;
    return Next::Number;
  }
  // Set even if the content proves unusable later: opening shows that the keys fit this device,
  // and judge() then does not call it foreign.
  s.opened = true;
  std::optional<Content> header;
  Bytes payload;
  {
    const crypt::Secret plaintext = std::move(*opened);
    if (auto split = read_header(plaintext.span())) {
      header = std::move(split->content);
      payload.assign(split->payload.begin(), split->payload.end());
    }
  }  // the plaintext is wiped here
  // The position is left where it was, so the same file is tried again in a later round.
  if (!header) {
    understand_failed();
    return Next::End;
  }
  // A file too large to take in is passed over like a damaged one.
  auto too_large = [&] {
    refuse(s.failure, crypt::Bad::Damaged);
    ++s.failures;
    return Next::Number;
  };
  if (!header->snap) {
    const Taken taken = take_in(std::move(payload), *header);
    if (taken == Taken::TooLarge) return too_large();
    if (taken == Taken::Unreadable) return Next::End;
    return advance(d, s, n, n, *header);
  }
  const auto [first, last] = *header->snap;
  // A snapshot is taken in from its first file only. For the range 7 to 9, files 8 and 9 are
  // passed over here and read by collect() when 7 comes up. The last test bounds how many files a
  // header can make this fetch.
  if (n != first || last < n || last - n > kMaxSnapshotFiles - 1) return Next::Number;
  auto joined = collect(d, s, first, last, std::move(payload));
  if (!joined) return joined.error();
  if (!*joined) return Next::Number;
  const Taken taken = take_in(std::move(**joined), *header);
  if (taken == Taken::TooLarge) return too_large();
  if (taken == Taken::Unreadable) return Next::End;
  return advance(d, s, n, last, *header);
}

// The further parts of the snapshot [first, last] appended to the first
// file's payload; none when one is missing, unusable, refused, not a part
// of this snapshot, or when the joined payload would pass the largest save
// the document takes (then the device's files count as damaged).
store::Result<std::optional<Bytes>> Receiver::collect(const Device& d, State& s, I64 first, I64 last, Bytes joined) {
  // Every part but the last is as long as the first: room for them all up
  // front spares copying years of registers over and over as the payload
  // grows. The room asked for ahead is bounded by what a round reads, so a
  // header naming parts that are not there reserves no more than that.
  const std::uint64_t parts = static_cast<std::uint64_t>(last - first) + 1;
  const std::uint64_t ahead = std::min<std::uint64_t>(static_cast<std::uint64_t>(kReadBudget),
                                                      std::min<std::uint64_t>(max_snapshot(), parts * joined.size()));
  joined.reserve(static_cast<std::size_t>(ahead));
  // The first part is already in `joined`. The rest are appended in ascending order because the
  // parts are consecutive cuts of one save.
  for (I64 i = 1; i <= last - first; ++i) {
    const I64 k = first + i;
    const std::string name = file_name(d.id, k);
    charge(budget_, kFileCharge);
    auto got = fetch(carrier_, name);
    if (!got) return got.error();
    // No failure is noted, so a snapshot with parts still missing is treated as incomplete and not
    // as damaged.
    if (got->state != Fetched::State::Bytes) return std::optional<Bytes>();
    charge(budget_, got->bytes.size());
    auto opened = crypt::open_sealed(keys_, name, got->bytes);
    got->bytes = Bytes();
    if (!opened) return std::optional<Bytes>();
    auto part = snapshot_part(std::move(*opened), first, last);
    if (!part) return std::optional<Bytes>();
    // Comparing with the remaining room avoids a sum that could wrap, and the first test keeps
    // that subtraction from going below zero. With a limit of 100 and 90 joined, a part of 11 is
    // refused.
    if (joined.size() > max_snapshot() || part->size() > max_snapshot() - joined.size()) {
      refuse(s.failure, crypt::Bad::Damaged);
      return std::optional<Bytes>();
    }
    joined.insert(joined.end(), part->begin(), part->end());
  }
  return std::optional<Bytes>(std::move(joined));
}

// Takes a payload in: unreadable (with the notice set) when it cannot be
// read, too large when its changes would inflate past what one file may.
Receiver::Taken Receiver::take_in(Bytes payload, const Content& header) {
  std::string joined;
  for (const std::string& h : header.heads) {
    if (!joined.empty()) joined += ' ';
    joined += h;
  }
  // A header without heads proves nothing about what the document holds, so its payload is always
  // examined.
  const bool known = !header.heads.empty() && doc::knows(doc_, doc::parse_heads(joined));
  // A change waiting for a missing dependency counts as known, yet the file
  // may carry that dependency: skip only a document that misses nothing.
  if (!(known && !doc::incomplete(doc_))) {
    // The inflated size is measured before the merge, so a small file that would expand enormously
    // is turned away without being taken in.
    const auto inflated = doc::inflated_bytes(payload);
    if (inflated && *inflated > static_cast<std::uint64_t>(read_budget())) return Taken::TooLarge;
    if (inflated) charge(budget_, *inflated);
    if (!inflated || !doc::acceptable(payload) || !doc::merge_in(doc_, payload)) {
      understand_failed();
      return Taken::Unreadable;
    }
  }
  // The payload is copied here because the next line moves it away. A document still missing a
  // dependency after the merge needs it again in a later round.
  if (doc::incomplete(doc_)) out_.stash.push_back(payload);
  out_.payloads.push_back(std::move(payload));
  for (const auto& [id, v] : header.seen) {
    // These entries were written by another device, so malformed ids and positions that are not
    // positive are ignored. Otherwise the highest claim wins: 5 followed by 3 stays 5.
    if (!is_device_id(id) || v <= 0) continue;
    auto [it, added] = out_.claims.emplace(id, v);
    if (!added) it->second = std::max(it->second, v);
  }
  return Taken::Yes;
}

// Runs after the payload has been taken in, and decides only whether the position may follow. From
// position 4, file 6 contributes its changes but leaves the position at 4, since 5 is still
// missing. A complete snapshot 7 to 9 may jump the gap and moves it to 9.
Receiver::Next Receiver::advance(const Device& d, State& s, I64 n, I64 q, const Content& header) {
  const bool next_in_line = sub_sat(n, s.p) == 1;
  const bool whole_snapshot = header.snap && n == header.snap->first && holds_run(*d.numbers, n, header.snap->second);
  if (!next_in_line && !whole_snapshot) return Next::Number;
  // Counts files read and not numbers skipped: going from 4 to 9 by the snapshot 7 to 9 adds 3,
  // not 5.
  out_.read = add_sat(out_.read, std::min(sub_sat(q, s.p), sub_sat(q, n) + 1));
  s.p = q;
  s.accepted = header;
  if (header.snap) s.snap_taken = true;
  return s.p < d.numbers->back() ? Next::Pass : Next::End;
}

store::Status Receiver::judge(const Pending& e, const std::vector<std::string>& previous_unread) {
  auto forgotten = was_forgotten(doc_, db_, e.id);
  if (!forgotten) return forgotten.error();
  // A forgotten device is only listed as stuck: it raises no notice and does not count as waiting.
  if (*forgotten) {
    push_unique(out_.stuck, e.id);
    return {};
  }
  const bool claimed = out_.claims.contains(e.id);
  auto foreign = [&] {
    out_.notices.emplace_back(kForeignNotice);
    push_unique(out_.unread, e.id);
    push_unique(out_.stuck, e.id);
  };
  // A device that was read from before, had a file opened now, or is named in another device's
  // header is known to belong, so its failures are never reported as foreign.
  if (e.touched || claimed) {
    ++out_.waiting;
    if (e.failure == crypt::Bad::Newer) {
      out_.notices.emplace_back(kNewerNotice);
      if (e.pos == 0) push_unique(out_.unread, e.id);
    } else if (e.failure) {
      out_.notices.emplace_back(kDamagedNotice);
      if (e.pos == 0) push_unique(out_.unread, e.id);
    } else if (!e.budget_cut && e.gap) {
      // Reported only if nothing failed and the budget lasted, because a cut round explains unread
      // files by itself.
      out_.gap_notice = std::string(kMissingNotice);
    }
    return {};
  }
  if (!e.failure && !e.budget_cut) {
    ++out_.waiting;
    if (e.gap) out_.gap_notice = std::string(kMissingNotice);
  } else if (!e.failure) {
    // A cut round with no failure proves nothing new. A device that was already unread keeps its
    // foreign notice, so the notice does not come and go with the budget; any other device just
    // waits.
    if (std::find(previous_unread.begin(), previous_unread.end(), e.id) != previous_unread.end())
      foreign();
    else
      ++out_.waiting;
  } else if (e.failure == crypt::Bad::Newer) {
    out_.notices.emplace_back(kNewerNotice);
    push_unique(out_.unread, e.id);
    push_unique(out_.stuck, e.id);
  } else {
    foreign();
  }
  return {};
}

// Compares the highest number listed for each device with the highest this device has stored or
// another has claimed. Having read up to 9, with a claim of 12 and a listing that ends at 10, the
// expected number is 12 and the notice is set.
store::Status Receiver::check_cloud_copy(const DeviceMap& devices) {
  auto imported = state::kv_get(db_, kv::kImported);
  if (!imported) return imported.error();
  std::map<std::string, I64> expected;
  {
    auto stmt = db_.prepare("SELECT id, pos FROM sync_device d WHERE " + std::string(kv::kLiveDevice));
    if (!stmt) return stmt.error();
    stmt->bind(1, self_);
    for (;;) {
      auto row = stmt->step();
      if (!row) return row.error();
      if (!*row) break;
      expected[stmt->text(0)] = stmt->int64(1);
    }
  }
  for (const auto& [id, claim] : out_.claims) {
    auto [it, added] = expected.emplace(id, claim);
    if (!added) it->second = std::max(it->second, claim);
  }
  for (const auto& [id, e] : expected) {
    if (id == self_) continue;
    auto held = devices.find(id);
    // A device absent from the listing counts as 0, so any positive expectation exceeds it.
    const I64 highest = held == devices.end() || held->second.empty() ? 0 : held->second.back();
    if (highest >= e) continue;
    auto forgotten = was_forgotten(doc_, db_, id);
    if (!forgotten) return forgotten.error();
    if (*forgotten) continue;
    // Replaces a missing-files notice that judge() may have set, so this check has to run after
    // the judging.
    out_.gap_notice = std::string(kCloudNotice);
    if (*imported) continue;
    I64 now = 0;
    // A position reached in this round is found in the collected rows; the table is asked only
    // when the device has no row there.
    auto row = std::find_if(out_.devices.begin(), out_.devices.end(), [&id = id](const DeviceRow& r) { return r.id == id; });
    if (row != out_.devices.end()) {
      now = row->pos;
    } else {
      auto pos = device_pos(db_, id);
      if (!pos) return pos.error();
      now = pos->value_or(0);
    }
    if (now < e && std::find(out_.unread.begin(), out_.unread.end(), id) == out_.unread.end()) {
      ++out_.waiting;
      if (now == 0) out_.unread.push_back(id);
    }
  }
  return {};
}

store::Result<Received> Receiver::run(const DeviceMap& devices) {
  auto self = state::kv_get(db_, kv::kDevice);
  if (!self) return self.error();
  self_ = self->value_or("");
  // Taken before the stash is retried, so a stashed change that merges now also counts as a change
  // to the document.
  const std::vector<doc::Hash> start = doc::heads(doc_);
  if (auto s = retry_stash(); !s) return s.error();
  auto claims_text = state::kv_get(db_, kv::kClaims);
  if (!claims_text) return claims_text.error();
  // Stored claims that cannot be read are treated as none, and the round goes on with those found
  // in the headers.
  if (*claims_text) out_.claims = read_claims(**claims_text).value_or(std::map<std::string, I64>());
  auto previous_unread = kv_words(db_, kv::kUnread);
  if (!previous_unread) return previous_unread.error();
  auto queue = order(devices);
  if (!queue) return queue.error();
  for (const Device& d : *queue) {
    if (auto s = read_device(d); !s) return s.error();
  }
  out_.changed = doc::heads(doc_) != start;
  // Judging waits until all devices have been read, since a header read late can claim a device
  // that was read early.
  for (const Pending& e : pending_) {
    if (auto s = judge(e, *previous_unread); !s) return s.error();
  }
  if (auto s = check_cloud_copy(devices); !s) return s.error();
  // The result is moved out and the state is not reset, so a Receiver serves a single run.
  return std::move(out_);
}

}  // namespace

// Counts UTF-8 characters and not bytes: after each lead byte it also takes the continuation
// bytes, so the cut never splits a character. A two-byte letter followed by a digit, cut to one
// character, gives two bytes.
std::string first_chars(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < s.size(); ++n) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) ++i;
  }
  return std::string(s.substr(0, i));
}

store::Result<Received> receive(store::Connection& db, Carrier& carrier, const crypt::Keys& keys,
                                const DeviceMap& devices, doc::Doc& document) {
  return Receiver(db, carrier, keys, document).run(devices);
}

std::optional<FileContent> read_header(std::span<const std::uint8_t> plaintext) { return read_plaintext(plaintext); }

// Takes the Secret by value, so the plaintext is released on return. The range must match exactly,
// which keeps a part of another snapshot from being joined in.
std::optional<Bytes> snapshot_part(crypt::Secret plaintext, std::int64_t first, std::int64_t last) {
  auto split = read_header(plaintext.span());
  if (!split || split->content.snap != std::make_pair(first, last)) return std::nullopt;
  return Bytes(split->payload.begin(), split->payload.end());
}

// The mark is looked for in the document first and then in the register table; either one is
// enough, and the query is skipped when the document has it.
store::Result<bool> was_forgotten(doc::Doc& document, store::Connection& db, std::string_view device) {
  if (doc::contains(document, doc::key("x", device, "v"))) return true;
  auto found = db.query_int("SELECT EXISTS(SELECT 1 FROM sync_reg WHERE kind = 'x' AND field = 'v' AND uid = ?1)",
                            device);
  if (!found) return found.error();
  return found->value_or(0) != 0;
}

// All or nothing: a single value that is not an integer voids the whole text, so the caller never
// works with part of the claims.
std::optional<std::map<std::string, std::int64_t>> read_claims(std::string_view text) {
  auto value = state::parse_json(text, 1);
  if (!value || !value->is_object()) return std::nullopt;
  std::map<std::string, std::int64_t> claims;
  for (const auto& [id, v] : value->items()) {
    auto n = state::json_int(v);
    if (!n) return std::nullopt;
    claims[id] = *n;
  }
  return claims;
}

// Keeps three outcomes apart: a failed query is an error, an unknown device has no value, and a
// known device may be at 0.
store::Result<std::optional<std::int64_t>> device_pos(store::Connection& db, std::string_view device) {
  auto stmt = db.prepare("SELECT pos FROM sync_device WHERE id = ?1");
  if (!stmt) return stmt.error();
  stmt->bind(1, device);
  auto row = stmt->step();
  if (!row) return row.error();
  if (!*row) return std::optional<std::int64_t>();
  return std::optional<std::int64_t>(stmt->int64(0));
}

// Zero brings back the normal limit.
void set_snapshot_limit_for_testing(std::uint64_t bytes) { snapshot_limit = bytes; }

void set_read_budget_for_testing(std::int64_t bytes) { budget_limit = bytes; }

}  // namespace corvane::sync
