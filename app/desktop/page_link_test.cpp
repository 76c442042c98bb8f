// The page channel's frames over a real socket pair, driven by the default
// main context: frames arrive whole and in order however the bytes are
// cut, large frames cross both ways at once, frames sent from several
// threads never interleave, and bad frames close the link once without
// reaching the reader.
#include "app/desktop/page_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using page_link::Link;

// What a link's callbacks recorded. They hold it by reference, so each test declares it before its
// links and it outlives them.
struct Got {
  std::vector<std::pair<std::uint32_t, std::string>> frames;
  std::vector<std::string> closes;
};

std::unique_ptr<Link> reader(int fd, Got& got, std::size_t most = 1 << 20) {
  return std::make_unique<Link>(
      fd, most, [&got](std::uint32_t id, std::string text) { got.frames.emplace_back(id, std::move(text)); },
      [&got](const std::string& why) { got.closes.push_back(why); });
}

// Runs the main context until `done` holds, at most `most`.
template <class Done>
bool spin(Done done, std::chrono::seconds most = std::chrono::seconds(2)) {
  // Each turn of the loop returns at once when nothing is ready, so the deadline is looked at even
  // while no bytes come.
  const auto end = std::chrono::steady_clock::now() + most;
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  // Asked once more, so that what the last turn before the deadline brought still counts.
  return done();
}

// The 8 bytes before a frame's text, lowest byte first on any machine. The length counts the id
// too: "hello" with id 7 has length 4 + 5 = 9, so its head is 09 00 00 00 07 00 00 00.
std::string head(std::uint32_t length, std::uint32_t id) {
  std::string out(8, '\0');
  for (int i = 0; i < 4; ++i) {
    out[i] = char((length >> (8 * i)) & 0xff);
    out[4 + i] = char((id >> (8 * i)) & 0xff);
  }
  return out;
}

// Two connected ends, closed by no destructor here: an end given to a Link is the link's, and a
// test closes the one it keeps raw. The check is an EXPECT because a constructor cannot hold
// gtest's ASSERT, which returns.
struct Pair {
  int a = -1, b = -1;
  Pair() {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    a = ends[0];
    b = ends[1];
  }
};

TEST(PageLink, FramesArriveWholeAndInOrderHoweverTheBytesAreCut) {
  Pair p;
  Got got;
  auto link = reader(p.a, got);
  std::string bytes = head(4 + 5, 7) + "hello" + head(4, 0) + head(4 + 3, 9) + "end";
  // One byte, then one turn of the loop, so that heads and texts come in pieces. The middle frame
  // has no text at all and must still be told, as an empty string.
  for (char c : bytes) {
    ASSERT_EQ(write(p.b, &c, 1), 1);
    g_main_context_iteration(nullptr, FALSE);
  }
  ASSERT_TRUE(spin([&] { return got.frames.size() == 3; }));
  EXPECT_EQ(got.frames[0], std::make_pair(7u, std::string("hello")));
  EXPECT_EQ(got.frames[1], std::make_pair(0u, std::string()));
  EXPECT_EQ(got.frames[2], std::make_pair(9u, std::string("end")));
  close(p.b);
  ASSERT_TRUE(spin([&] { return !got.closes.empty(); }));
  EXPECT_EQ(got.closes, std::vector<std::string>{"the other end hung up"});
  EXPECT_FALSE(link->open());
  EXPECT_FALSE(link->send(1, "late"));
}

TEST(PageLink, LargeFramesCrossBothWaysAtOnce) {
  Pair p;
  Got at_a, at_b;
  auto a = reader(p.a, at_a, 8 << 20);
  auto b = reader(p.b, at_b, 8 << 20);
  const std::string big(3 << 20, 'x');
  // About 9 MiB is queued each way before the loop runs once, so nobody reads meanwhile: a send
  // that waited for the socket would hang the test here.
  for (std::uint32_t id = 1; id <= 3; ++id) {
    ASSERT_TRUE(a->send(id, big + std::to_string(id)));
    ASSERT_TRUE(b->send(id, big + std::to_string(id)));
  }
  ASSERT_TRUE(spin([&] { return at_a.frames.size() == 3 && at_b.frames.size() == 3; }));
  for (std::uint32_t id = 1; id <= 3; ++id) {
    EXPECT_EQ(at_a.frames[id - 1].first, id);
    EXPECT_EQ(at_b.frames[id - 1].second, big + std::to_string(id));
  }
  EXPECT_TRUE(at_a.closes.empty());
}

TEST(PageLink, BadFramesCloseTheLinkOnceAndReachNoReader) {
  // The second case sends a head alone, so the limit is judged by the announced length before any
  // text comes: 4 + 65 announces 65 bytes of text against 64. In the third the good frame is still
  // delivered before the bad one closes the link; its null `why` leaves the reason unchecked.
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
  } cases[] = {
      {"too short for its id", head(3, 0) + "abc", "a frame too short to hold its id"},
      {"over the limit", head(4 + 65, 1), "a frame of 65 bytes, over the limit of 64"},
      {"over the limit after a good one", head(4 + 2, 1) + "ok" + head(0xffffffffu, 2), nullptr},
  };
  for (const auto& c : cases) {
    Pair p;
    Got got;
    auto link = reader(p.a, got, 64);
    ASSERT_EQ(write(p.b, c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size())) << c.name;
    ASSERT_TRUE(spin([&] { return !got.closes.empty(); })) << c.name;
    // Further turns, in which a second close would show.
    for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(got.closes.size(), 1u) << c.name;
    if (c.why) {
      EXPECT_EQ(got.closes[0], c.why) << c.name;
      EXPECT_TRUE(got.frames.empty()) << c.name;
    } else {
      EXPECT_EQ(got.frames.size(), 1u) << c.name;
    }
    EXPECT_FALSE(link->open()) << c.name;
    // The other end sees the close.
    char byte;
    // The link object still exists here, so the end of file comes from its closing, not from its
    // destruction.
    EXPECT_EQ(read(p.b, &byte, 1), 0) << c.name;
    close(p.b);
  }
}

TEST(PageLink, AReaderMayDestroyItsLinkFromAFrame) {
  Pair p;
  std::unique_ptr<Link> link;
  int frames = 0;
  // The callback refers to `link`, which is therefore declared empty first and filled here.
  link = std::make_unique<Link>(
      p.a, 64, [&](std::uint32_t, std::string) { ++frames, link.reset(); }, [](const std::string&) {});
  // Both frames go in one write, so the second may already be read in when the first one's
  // callback destroys the link; it must not be delivered.
  const std::string bytes = head(4, 1) + head(4, 2);
  ASSERT_EQ(write(p.b, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  ASSERT_TRUE(spin([&] { return !link; }));
  for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
  EXPECT_EQ(frames, 1);
  close(p.b);
}

TEST(PageLink, FramesSentFromSeveralThreadsArriveWholeAndInEachThreadsOrder) {
  Pair p;
  Got got;
  // Both links record into the same Got, but only `a` sends: the frames are those `b` read, while
  // a close of either end would show.
  auto a = reader(p.a, got, 8 << 20);
  auto b = reader(p.b, got, 8 << 20);
  // Large frames fill the socket, so some wait for the main loop to drain
  // them while other threads keep sending.
  constexpr int kThreads = 4, kFrames = 24;
  std::atomic<int> refused = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([sender = a->sender(), t, &refused] {
      for (int i = 0; i < kFrames; ++i) {
        // Sizes run from 1 to 122880 bytes and follow from the thread and frame numbers alone, so
        // the check below can work them out again. Thread 1's frame 3 has 1 + (23757 + 104729) %
        // 122880 = 5607 letters "b".
        const std::string body(std::size_t(1 + (i * 7919 + t * 104729) % (120 << 10)), char('a' + t));
        const std::string tail = "#" + std::to_string(i);
        if (!sender->send(std::uint32_t(t + 1), {"{", body, tail, "}"})) ++refused;
      }
    });
  }
  // Sending never blocks, so the threads end whether or not all arrived.
  const bool all = spin([&] { return got.frames.size() == kThreads * kFrames; }, std::chrono::seconds(60));
  // Joined before the ASSERT: a return with threads still joinable would end the whole program.
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(all);
  EXPECT_EQ(refused, 0);
  std::vector<int> next(kThreads, 0);
  for (const auto& [id, text] : got.frames) {
    ASSERT_TRUE(id >= 1 && id <= kThreads);
    const int t = int(id) - 1;
    // The order between threads is free; within one, the nth frame to arrive must be the nth sent.
    const int i = next[t]++;
    const std::size_t size = std::size_t(1 + (i * 7919 + t * 104729) % (120 << 10));
    ASSERT_EQ(text, "{" + std::string(size, char('a' + t)) + "#" + std::to_string(i) + "}") << "thread " << t;
  }
  EXPECT_TRUE(got.closes.empty());
  (void)b;
}

TEST(PageLink, ASenderRefusesFramesOnceItsLinkIsClosedOrGone) {
  Pair p;
  Got got;
  auto link = reader(p.a, got);
  auto sender = link->sender();
  // This test never runs the main loop, so the frame must be in the socket when send returns, and
  // close must call on_close itself.
  EXPECT_TRUE(sender->send(1, {"before"}));
  link->close("done");
  EXPECT_FALSE(sender->send(2, {"after the close"}));
  link.reset();
  EXPECT_FALSE(sender->send(3, {"after the link"}));
  EXPECT_EQ(got.closes, std::vector<std::string>{"done"});
  // Only the frame before the close went out.
  std::string bytes(64, '\0');
  // 8 bytes of head and 6 of "before"; the buffer has room for more, so a later frame would show
  // in the count.
  EXPECT_EQ(read(p.b, bytes.data(), bytes.size()), ssize_t(8 + 6));
  close(p.b);
}

}  // namespace
