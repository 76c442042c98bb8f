// The document's state: every change held, which of them are applied, the
// heads, and for each key the operations made at it. A key's values are
// worked out from its operations when asked, so the state is a function of
// the set of applied changes alone, whatever order they came in.
#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "core/crdt/codec.h"
#include "core/crdt/key_index.h"

namespace corvane::crdt {

std::size_t HashOfHash::operator()(const Hash& h) const {
  std::size_t v;
  std::memcpy(&v, h.data(), sizeof v);
  return v;
}

namespace {

enum class Fate : std::uint8_t { Waiting, Applied, Dropped };

struct ActorHash {
  std::size_t operator()(const Actor& a) const {
    std::size_t v;
    std::memcpy(&v, a.data(), sizeof v);
    return v;
  }
};

static_assert(std::is_nothrow_move_constructible_v<Change>,
              "the key index points into change bodies, which must not move when the list grows");

}  // namespace

struct Document::State {
  std::vector<Change> changes;
  std::vector<Fate> fate;
  std::vector<std::uint32_t> pending;  // dependencies not yet applied
  std::unordered_map<Hash, std::uint32_t, HashOfHash> index;
  std::unordered_set<std::uint32_t> heads;
  // Each actor's changes by seq (waiting and applied).
  std::unordered_map<Actor, std::map<std::uint64_t, std::uint32_t>, ActorHash> by_actor;
  // The operations at each key; the keys are read from change bodies.
  KeyIndex keys;
  std::string_view key_of(OpRef r) const { return changes[r.change].op(r.op).key; }
  auto key_reader() const {
    return [this](OpRef r) { return key_of(r); };
  }
  // Changes waiting on a dependency that is not applied.
  std::unordered_map<Hash, std::vector<std::uint32_t>, HashOfHash> waiting_on;
  std::size_t waiting = 0;
  // Whether some change was packed (Document::pack).
  bool any_packed = false;

  Status add(Change c);
  Status apply_from(std::uint32_t first);
  std::vector<char> history(std::span<const Hash> heads) const;
  std::vector<Value> values_where(std::string_view key, const std::vector<char>* within) const;
  bool holds(std::string_view key) const;
  std::vector<const Change*> ordered(const std::vector<char>& pick) const;
  // The first operation at each key, in the order of the changes and of
  // their operations: a walk over every key that unpacks each packed
  // piece once.
  std::vector<OpRef> key_order() const;
};

Status Document::State::add(Change c) {
  if (index.contains(c.hash())) return {};  // held already: taking it in again changes nothing
  auto& mine = by_actor[c.actor()];
  if (mine.contains(c.seq())) return Error{"a change reuses the sequence number of another"};
  const auto i = static_cast<std::uint32_t>(changes.size());
  index.emplace(c.hash(), i);
  mine.emplace(c.seq(), i);
  std::uint32_t missing = 0;
  for (const Hash& d : c.deps()) {
    auto it = index.find(d);
    if (it != index.end() && fate[it->second] == Fate::Applied) continue;
    ++missing;
    waiting_on[d].push_back(i);
  }
  any_packed = any_packed || c.packed();
  changes.push_back(std::move(c));
  fate.push_back(Fate::Waiting);
  pending.push_back(missing);
  if (missing > 0) {
    ++waiting;
    return {};
  }
  return apply_from(i);
}

// Applies a change whose dependencies are all applied, then every waiting
// change that this completes, without recursion (a long chain of waiting
// changes must not exhaust the stack).
Status Document::State::apply_from(std::uint32_t first) {
  Status result;
  std::vector<std::uint32_t> todo{first};
  while (!todo.empty()) {
    const std::uint32_t i = todo.back();
    todo.pop_back();
    const Change& c = changes[i];
    // Operation counters grow along every path of the history, so a change
    // starts right after the largest counter among its dependencies.
    std::uint64_t before = 0;
    for (const Hash& d : c.deps()) before = std::max(before, changes[index.at(d)].max_op());
    if (c.start_op() != before + 1) {
      fate[i] = Fate::Dropped;
      by_actor[c.actor()].erase(c.seq());
      if (result) result = Error{"a change does not follow its history"};
      continue;
    }
    fate[i] = Fate::Applied;
    for (const Hash& d : c.deps()) heads.erase(index.at(d));
    heads.insert(i);
    for (std::uint32_t k = 0; k < c.op_count(); ++k) {
      // Finding the key's place may read other packed bodies, which can
      // let go of this one's: a packed change's key is copied first.
      if (c.packed()) {
        const std::string key(c.op(k).key);
        keys.add(key, OpRef{i, k}, key_reader());
      } else {
        keys.add(c.op(k).key, OpRef{i, k}, key_reader());
      }
    }
    auto node = waiting_on.extract(c.hash());
    if (node.empty()) continue;
    for (std::uint32_t w : node.mapped()) {
      if (--pending[w] == 0) {
        --waiting;
        todo.push_back(w);
      }
    }
  }
  return result;
}

std::vector<char> Document::State::history(std::span<const Hash> from) const {
  std::vector<char> in(changes.size(), 0);
  std::vector<std::uint32_t> todo;
  for (const Hash& h : from) {
    auto it = index.find(h);
    if (it != index.end() && fate[it->second] == Fate::Applied && !in[it->second]) {
      in[it->second] = 1;
      todo.push_back(it->second);
    }
  }
  while (!todo.empty()) {
    const Change& c = changes[todo.back()];
    todo.pop_back();
    for (const Hash& d : c.deps()) {
      std::uint32_t j = index.at(d);
      if (!in[j]) {
        in[j] = 1;
        todo.push_back(j);
      }
    }
  }
  return in;
}

bool Document::State::holds(std::string_view key) const {
  // What values_where(key, nullptr) finds non-empty, without copying the
  // values out: some put that no operation on the key overwrote.
  std::vector<OpRef> refs;
  keys.each(key, key_reader(), [&](OpRef r) { refs.push_back(r); });
  if (refs.empty()) return false;
  std::vector<OpId> overwritten;
  for (OpRef r : refs) {
    auto pred = changes[r.change].pred(r.op);
    overwritten.insert(overwritten.end(), pred.begin(), pred.end());
  }
  std::sort(overwritten.begin(), overwritten.end());
  for (OpRef r : refs) {
    const Change& c = changes[r.change];
    if (c.action(r.op) == Action::Put && !std::binary_search(overwritten.begin(), overwritten.end(), c.op_id(r.op)))
      return true;
  }
  return false;
}

std::vector<Value> Document::State::values_where(std::string_view key, const std::vector<char>* within) const {
  std::vector<Value> out;
  std::vector<OpRef> refs;
  keys.each(key, key_reader(), [&](OpRef r) {
    if (!within || (*within)[r.change]) refs.push_back(r);
  });
  if (refs.empty()) return out;
  std::vector<OpId> overwritten;
  for (OpRef r : refs) {
    auto pred = changes[r.change].pred(r.op);
    overwritten.insert(overwritten.end(), pred.begin(), pred.end());
  }
  std::sort(overwritten.begin(), overwritten.end());
  for (OpRef r : refs) {
    const Change& c = changes[r.change];
    const OpId id = c.op_id(r.op);
    if (c.action(r.op) == Action::Put && !std::binary_search(overwritten.begin(), overwritten.end(), id)) {
      out.push_back(Value{id, std::string(c.op(r.op).value)});
    }
  }
  std::sort(out.begin(), out.end(), [](const Value& a, const Value& b) { return a.id < b.id; });
  return out;
}

std::vector<const Change*> Document::State::ordered(const std::vector<char>& pick) const {
  std::vector<const Change*> set;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (pick[i]) set.push_back(&changes[i]);
  }
  auto order = codec::canonical_order(set);  // hashes are unique here
  std::vector<const Change*> out;
  out.reserve(set.size());
  for (std::size_t i : *order) out.push_back(set[i]);
  return out;
}

Document::Document() : s_(std::make_unique<State>()) {}
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

namespace {

// Every change of the chunks, decoded before any is taken in.
Result<std::vector<Change>> decode_all(ByteView bytes, bool pack) {
  auto chunks = split_chunks(bytes);
  if (!chunks) return chunks.error();
  std::vector<Change> out;
  for (const Chunk& chunk : *chunks) {
    if (chunk.type == ChunkType::Document) {
      auto saved = decode_saved(chunk, pack);
      if (!saved) return saved.error();
      for (Change& c : *saved) out.push_back(std::move(c));
    } else {
      auto c = decode_change(chunk);
      if (!c) return c.error();
      if (pack && c->body_size() >= kPackFrom) c->pack();
      out.push_back(std::move(*c));
    }
  }
  return out;
}

}  // namespace

Result<Document> Document::load(ByteView bytes, bool pack) {
  auto changes = decode_all(bytes, pack);
  if (!changes) return changes.error();
  Document d;
  d.s_->changes.reserve(changes->size());
  d.s_->index.reserve(changes->size());
  std::size_t ops = 0;
  for (const Change& c : *changes) ops += c.op_count();
  d.s_->keys.reserve(ops);
  // A stored change that does not fit its history was refused when it
  // first arrived; it is left out again rather than losing the rest.
  for (Change& c : *changes) (void)d.s_->add(std::move(c));
  return d;
}

Status Document::load_incremental(ByteView bytes, bool pack) {
  auto changes = decode_all(bytes, pack);
  if (!changes) return changes.error();
  Status result;
  for (Change& c : *changes) {
    auto s = s_->add(std::move(c));
    if (!s && result) result = s;
  }
  return result;
}

Status Document::add(Change change) { return s_->add(std::move(change)); }

namespace {

std::vector<char> held(const std::vector<Fate>& fate) {
  std::vector<char> out(fate.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = fate[i] != Fate::Dropped;
  return out;
}

}  // namespace

Bytes Document::save() const { return saved_chunk(s_->ordered(held(s_->fate))); }

void Document::save_to(const std::function<void(std::size_t at, ByteView bytes)>& write) const {
  write_saved_chunk(s_->ordered(held(s_->fate)), write);
}

std::size_t Document::saved_size() const { return saved_chunk_size(s_->ordered(held(s_->fate))); }

Bytes Document::save_after(std::span<const Hash> heads) const {
  Bytes out;
  for (const Change* c : changes_after(heads)) codec::put_bytes(out, c->chunk());
  return out;
}

std::vector<const Change*> Document::changes_after(std::span<const Hash> heads) const {
  std::vector<char> pick = s_->history(heads);
  for (std::size_t i = 0; i < pick.size(); ++i) pick[i] = !pick[i] && s_->fate[i] == Fate::Applied;
  return s_->ordered(pick);
}

Result<std::optional<Hash>> Document::commit(const Actor& actor, std::span<const Write> writes) {
  std::vector<BuiltOp> ops;
  std::unordered_map<std::string, std::size_t> at;
  for (const Write& w : writes) {
    if (w.key.size() > kMaxKey) return Error{"a key is too long"};
    if (w.value && w.value->size() > kMaxValue) return Error{"a value is too long"};
    const Action action = w.value ? Action::Put : Action::Delete;
    if (auto it = at.find(w.key); it != at.end()) {
      // A key written twice in one change keeps its last write.
      ops[it->second].action = action;
      ops[it->second].value = w.value.value_or("");
      continue;
    }
    std::vector<Value> now = values(w.key);
    if (action == Action::Put && now.size() == 1 && now[0].text == *w.value) continue;
    if (action == Action::Delete && now.empty()) continue;
    BuiltOp op{action, w.key, w.value.value_or(""), {}};
    for (const Value& v : now) op.pred.push_back(v.id);
    ops.push_back(std::move(op));
    at.emplace(ops.back().key, ops.size() - 1);
  }
  if (ops.empty()) return std::optional<Hash>();
  if (ops.size() > kMaxOps) return Error{"a change has too many operations"};

  std::vector<Hash> deps = heads();
  std::uint64_t before = 0;
  for (const Hash& d : deps) before = std::max(before, change(d)->max_op());
  std::uint64_t seq = 1;
  if (auto it = s_->by_actor.find(actor); it != s_->by_actor.end() && !it->second.empty()) {
    seq = it->second.rbegin()->first + 1;
  }
  auto c = Change::decode_body(ChangeBuilder::body(actor, seq, before + 1, deps, ops));
  if (!c) return c.error();
  Hash hash = c->hash();
  if (auto s = s_->add(std::move(*c)); !s) return s.error();
  return std::optional<Hash>(hash);
}

std::vector<Hash> Document::heads() const {
  std::vector<Hash> out;
  out.reserve(s_->heads.size());
  for (std::uint32_t i : s_->heads) out.push_back(s_->changes[i].hash());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Hash> Document::missing_deps() const {
  std::vector<Hash> out;
  for (const auto& [hash, waiters] : s_->waiting_on) {
    auto it = s_->index.find(hash);
    if (it == s_->index.end() || s_->fate[it->second] == Fate::Dropped) out.push_back(hash);
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool Document::waiting() const { return s_->waiting > 0; }

bool Document::has(const Hash& hash) const { return change(hash) != nullptr; }

const Change* Document::change(const Hash& hash) const {
  auto it = s_->index.find(hash);
  if (it == s_->index.end() || s_->fate[it->second] != Fate::Applied) return nullptr;
  return &s_->changes[it->second];
}

std::size_t Document::size() const {
  return static_cast<std::size_t>(std::count_if(s_->fate.begin(), s_->fate.end(), [](Fate f) { return f != Fate::Dropped; }));
}

std::vector<OpRef> Document::State::key_order() const {
  std::vector<OpRef> firsts;
  firsts.reserve(keys.size());
  keys.each_first([&](OpRef r) { firsts.push_back(r); });
  // With every body at hand, any order reads as fast.
  if (any_packed)
    std::sort(firsts.begin(), firsts.end(),
              [](OpRef a, OpRef b) { return a.change != b.change ? a.change < b.change : a.op < b.op; });
  return firsts;
}

std::vector<std::string> Document::keys() const {
  std::vector<std::string> out;
  for (OpRef r : s_->key_order()) {
    std::string key(s_->key_of(r));
    if (s_->holds(key)) out.push_back(std::move(key));
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Value> Document::values(std::string_view key) const { return s_->values_where(key, nullptr); }

bool Document::all_values(const std::function<bool(std::string_view key, std::string_view value)>& ok) const {
  std::string copy;
  for (OpRef r : s_->key_order()) {
    // Reading the key's values may let go of a packed key's piece.
    std::string_view key = s_->key_of(r);
    if (s_->any_packed) key = copy.assign(key);
    for (const Value& v : s_->values_where(key, nullptr))
      if (!ok(key, v.text)) return false;
  }
  return true;
}

std::vector<Value> Document::values_at(std::string_view key, std::span<const Hash> heads) const {
  std::vector<char> in = s_->history(heads);
  return s_->values_where(key, &in);
}

void Document::pack(std::size_t from) {
  for (Change& c : s_->changes) {
    if (c.body_size() >= from) c.pack();
    s_->any_packed = s_->any_packed || c.packed();
  }
}

const Change* Document::change_of(const OpId& id) const {
  auto it = s_->by_actor.find(id.actor);
  if (it == s_->by_actor.end()) return nullptr;
  // The actor's last change starting at or before the counter.
  for (auto c = it->second.rbegin(); c != it->second.rend(); ++c) {
    const Change& ch = s_->changes[c->second];
    if (s_->fate[c->second] != Fate::Applied) continue;
    if (ch.start_op() <= id.counter && id.counter <= ch.max_op()) return &ch;
  }
  return nullptr;
}

}  // namespace corvane::crdt
