// The loopback listener: which requests it takes, what it answers, and that
// no client can hold it past its deadline or past a stop.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "google/fake/browser.h"
#include "google/listener.h"

namespace {

using namespace std::chrono_literals;
using google::fake::Connection;
using google::fake::roundtrip;
using google::fake::get_request;
using google::fake::status_of;
using google::listener::Listener;
using Clock = std::chrono::steady_clock;
using google::listener::kConnectionTime;

// These 43 characters are letters, digits, "-" and "_", none of which needs percent-encoding, so
// the state stands in a request exactly as it is compared.
constexpr char kState[] = "s7RvB0T-2qYk4e1Zb6dM9hXcLwJpNf3uGa8yEo5iK_0";

Listener open_listener() {
  store::Result<Listener> l = google::listener::listen();
  EXPECT_TRUE(l) << (l ? "" : l.error().text());
  return std::move(l).value();
}

// Runs the wait on its own thread so that the test can play the browser. The listener is held by
// reference and must outlive that thread; the destructor of a future from std::async waits for it,
// so declaring the future after the listener, and after whatever the stop predicate refers to, is
// enough.
std::future<store::Result<std::string>> wait_async(Listener& l, std::chrono::milliseconds timeout,
                                                   google::listener::Stop stop = {}) {
  return std::async(std::launch::async, [&l, timeout, stop] { return l.wait(kState, timeout, stop); });
}

// An empty result means either an empty body or no complete answer at all, so it says little
// without the status beside it.
std::string body_of(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

TEST(Listener, OpensOnLoopbackAtAChosenPort) {
  Listener a = open_listener();
  Listener b = open_listener();
  EXPECT_GE(a.port(), 1024);
  // Both listeners are open at the same time, so the system cannot give them the same port.
  EXPECT_NE(a.port(), b.port());
}

TEST(Listener, TheAnswersAreExactlyAsGiven) {
  // The same 155 stands in the Content-Length below, so a changed page needs both numbers changed.
  // The comparison with kPage holds while the current language leaves the sentence in English.
  EXPECT_EQ(google::listener::kPage.size(), 155u);
  const std::string ok = google::listener::answer(true);
  EXPECT_EQ(ok,
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 155\r\n"
            "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nX-Content-Type-Options: nosniff\r\n"
            "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\nConnection: close\r\n\r\n" +
                std::string(google::listener::kPage));
  const std::string missing = google::listener::answer(false);
  // The two checks leave out just the Content-Type line between them.
  EXPECT_TRUE(missing.starts_with("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_TRUE(missing.ends_with("Content-Length: 0\r\nCache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                                "X-Content-Type-Options: nosniff\r\nContent-Security-Policy: default-src 'none'; "
                                "style-src 'unsafe-inline'\r\nConnection: close\r\n\r\n"));
}

// The Host line is checked where present but not demanded, so a request without one passes while a
// foreign second one spoils a good first. A state cut to 42 characters fails by its length, and a
// state given twice fails although both values are right, because query_value() wants exactly one.
// The \xff is replaced during repair, after which the Host value no longer equals the expected
// one. The empty request and the bare "GET" have no space to split at.
TEST(Listener, JudgesRequestsByMethodHostPathAndState) {
  const std::uint16_t port = 50123;
  const std::string host = "Host: 127.0.0.1:50123\r\n";
  const std::string good = std::string("/callback?code=4%2Fabc&state=") + kState;
  const struct {
    std::string request;
    bool awaited;
  } cases[] = {
      {"GET " + good + " HTTP/1.1\r\n" + host + "\r\n", true},
      {"GET " + good + " HTTP/1.1\r\n\r\n", true},  // no Host line passes
      {"GET " + good + " HTTP/1.1\r\nhOsT:   127.0.0.1:50123 \r\n\r\n", true},
      {"GET " + good + " HTTP/1.1\r\n" + host, true},  // headers cut short still judged
      {"GET " + good + "\r\n\r\n", true},              // no version
      {"POST " + good + " HTTP/1.1\r\n" + host + "\r\n", false},
      {"get " + good + " HTTP/1.1\r\n" + host + "\r\n", false},
      {"GET /favicon.ico HTTP/1.1\r\n" + host + "\r\n", false},
      {"GET /callback/?state=" + std::string(kState) + " HTTP/1.1\r\n" + host + "\r\n", false},
      {"GET /callback?state=wrong HTTP/1.1\r\n" + host + "\r\n", false},
      {"GET /callback?state=" + std::string(kState).substr(0, 42) + " HTTP/1.1\r\n" + host + "\r\n", false},
      {"GET /callback?code=x HTTP/1.1\r\n" + host + "\r\n", false},
      {"GET " + good + "&state=" + kState + " HTTP/1.1\r\n" + host + "\r\n", false},
      {"GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1:50124\r\n\r\n", false},
      {"GET " + good + " HTTP/1.1\r\nHost: localhost:50123\r\n\r\n", false},
      {"GET " + good + " HTTP/1.1\r\n" + host + "Host: evil.example\r\n\r\n", false},
      {"GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1:50123\xff\r\n\r\n", false},
      {"", false},
      {"GET", false},
  };
  for (const auto& c : cases) {
    const google::listener::Judged j = google::listener::judge(c.request, port, kState);
    EXPECT_EQ(j.awaited, c.awaited) << c.request;
    if (c.awaited) {
      // The %2F must still be there: judge() decodes the state only to compare it and hands back
      // the raw query.
      EXPECT_EQ(j.path_and_query, good);
    }
  }
}

TEST(Listener, AnswersOthers404AndGoesOnUntilTheAwaitedRequest) {
  Listener l = open_listener();
  const std::uint16_t port = l.port();
  // The 20 seconds are only an upper bound, as the wait ends with the awaited request.
  auto result = wait_async(l, 20s);
  const std::string state = std::string("state=") + kState;
  const std::string others[] = {
      get_request(port, "/favicon.ico"),
      get_request(port, "/callback?state=wrong"),
      "POST /callback?" + state + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
      "GET /callback?" + state + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port + 1) + "\r\n\r\n",
      "\r\n\r\n",
  };
  // All five go to the same wait, one after the other, so a wait that ended on one of them would
  // leave the next without its 404.
  for (const std::string& request : others) {
    const std::string answer = roundtrip(port, request);
    EXPECT_EQ(status_of(answer), 404) << request;
    EXPECT_EQ(body_of(answer), "");
  }
  // The scope after the state shows that further pairs do no harm, and its %20 that the query
  // comes back undecoded.
  const std::string answer = roundtrip(port, get_request(port, "/callback?code=abc&" + state + "&scope=x%20y"));
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_EQ(body_of(answer), google::listener::kPage);
  // get() returns once wait() has, so the socket is already closed when the last request below
  // tries the port.
  store::Result<std::string> callback = result.get();
  ASSERT_TRUE(callback);
  EXPECT_EQ(*callback, "http://127.0.0.1:" + std::to_string(port) + "/callback?code=abc&" + state + "&scope=x%20y");
  // Used up: the port is closed.
  EXPECT_EQ(roundtrip(port, get_request(port, "/callback")), "");
}

TEST(Listener, TimesOutWhenNothingComes) {
  Listener l = open_listener();
  const auto start = Clock::now();
  store::Result<std::string> r = l.wait(kState, 150ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Google sign-in timed out. Try again.");
  // Loose for a wait of 150 ms, so that a busy machine does not fail the test.
  EXPECT_LT(Clock::now() - start, 2s);
}

// A client trickling one byte at a time, or connecting again and again,
// cannot hold the listener past its deadline; a connection is cut after its
// own three seconds, and the browser is served after it.
TEST(Listener, TricklingAndReconnectingClientsCannotOutlastTheDeadline) {
  for (bool reconnect : {false, true}) {
    Listener l = open_listener();
    const std::uint16_t port = l.port();
    std::atomic<bool> done{false};
    std::thread pest([&] {
      std::unique_ptr<Connection> c;
      while (!done) {
        // The first round keeps one connection and feeds it a byte about every 10 ms. The second
        // opens a new one on each pass and drops the old, up to some 60 times in the 600 ms, which
        // is more than the 16 connections held at once.
        if (!c || reconnect) c = std::make_unique<Connection>(port);
        c->send("G");
        std::this_thread::sleep_for(10ms);
      }
    });
    const auto start = Clock::now();
    store::Result<std::string> r = l.wait(kState, 600ms);
    const auto took = Clock::now() - start;
    // The flag must be set before join(), or the thread would never end. The join comes before the
    // assertions because ASSERT_FALSE leaves the test at once, and destroying a std::thread that
    // is still joinable terminates the process.
    done = true;
    pest.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Google sign-in timed out. Try again.");
    // Ended by the wait's own deadline: a listener that gave each
    // connection its time first would take at least that.
    EXPECT_LT(took, kConnectionTime) << (reconnect ? "reconnecting" : "trickling");
  }
}

TEST(Listener, AConnectionGetsThreeSecondsInAll) {
  Listener l = open_listener();
  const std::uint16_t port = l.port();
  auto result = wait_async(l, 20s);
  Connection slow(port);
  ASSERT_TRUE(slow.connected());
  const auto start = Clock::now();
  // One byte every 100 ms: each read succeeds, but the connection's time
  // runs out all the same and the listener moves on.
  while (slow.send("x") && Clock::now() - start < 8s) std::this_thread::sleep_for(100ms);
  // A failing send() is how the client notices the cut. The 8 seconds only end the loop when no
  // cut comes, and then the upper bound below fails.
  const auto cut = Clock::now() - start;
  // The listener may have taken the connection a little before the clock was started here, hence
  // 100 ms less than the full three seconds. The upper bound leaves room for a send that still
  // succeeds just after the other side closed.
  EXPECT_GE(cut, 2900ms);
  EXPECT_LT(cut, 5s);
  // This goes to the same wait, which must have outlived the connection it cut.
  const std::string answer =
      roundtrip(port, get_request(port, std::string("/callback?code=c&state=") + kState));
  EXPECT_EQ(status_of(answer), 200);
  EXPECT_TRUE(result.get());
}

// Idle local connections (a browser's spare ones, or another program's)
// hold nobody up: the browser's redirect is answered at once, whether it
// comes after them, between them, or beside more of them than are held.
TEST(Listener, IdleConnectionsDoNotDelayTheBrowser) {
  // Forty idle connections are more than the 16 held, so the oldest give way while the browser,
  // connecting last, is the newest. With three on each side there are 7 in all, and none has to
  // make room.
  const struct {
    const char* name;
    int before, after;
  } cases[] = {{"five idle first", 5, 0}, {"idle on both sides", 3, 3}, {"more than are held", 40, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listener l = open_listener();
    const std::uint16_t port = l.port();
    auto result = wait_async(l, 20s);
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < c.before; ++i) idle.push_back(std::make_unique<Connection>(port));
    Connection browser(port);
    ASSERT_TRUE(browser.connected());
    for (int i = 0; i < c.after; ++i) idle.push_back(std::make_unique<Connection>(port));
    // Started when all connections are open, so that opening them does not count as delay.
    const auto start = Clock::now();
    ASSERT_TRUE(browser.send(get_request(port, std::string("/callback?code=c&state=") + kState)));
    const std::string answer = browser.receive();
    const auto took = Clock::now() - start;
    EXPECT_EQ(status_of(answer), 200);
    // Not after an idle connection's time ran out.
    EXPECT_LT(took, kConnectionTime);
    // The wait has to end soon after its answer. A plain get() would also accept one that went on
    // for most of its 20 seconds.
    ASSERT_EQ(result.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(result.get());
  }
}

// A request sent in pieces on one connection while another trickles is put
// together and answered; the other side closing early still gets judged.
TEST(Listener, RequestsInPiecesOnConnectionsSideBySide) {
  Listener l = open_listener();
  const std::uint16_t port = l.port();
  auto result = wait_async(l, 20s);
  Connection icon(port), browser(port);
  const std::string request = get_request(port, std::string("/callback?code=c&state=") + kState);
  // There is no blank line yet, so this request stays unfinished and its connection is still open
  // while the browser's is served.
  ASSERT_TRUE(icon.send("GET /favicon.ico HTTP/1.1\r\n"));
  // Steps of 7 bytes cut the request in the middle of words and of the state. The pause makes it
  // likely that the pieces arrive in separate reads.
  for (std::size_t at = 0; at < request.size(); at += 7) {
    ASSERT_TRUE(browser.send(request.substr(at, 7)));
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(status_of(browser.receive()), 200);
  store::Result<std::string> callback = result.get();
  ASSERT_TRUE(callback);
  EXPECT_EQ(*callback, "http://127.0.0.1:" + std::to_string(port) + "/callback?code=c&state=" + kState);
}

// The first round holds a silent connection, the second one with a request begun but not finished;
// neither may keep the wait from seeing the stop.
TEST(Listener, AStopEndsTheWaitQuicklyAndClosesThePort) {
  for (bool busy : {false, true}) {
    Listener l = open_listener();
    const std::uint16_t port = l.port();
    std::atomic<bool> stop{false};
    // The predicate runs on the waiting thread while the test sets the flag from its own, so the
    // flag has to be atomic.
    auto result = wait_async(l, 20s, [&] { return stop.load(); });
    Connection holder(port);
    if (busy) holder.send("GET /callback?state=");
    // Gives the wait time to take the connection, so that the stop meets it while it is being
    // held.
    std::this_thread::sleep_for(200ms);
    const auto start = Clock::now();
    stop = true;
    store::Result<std::string> r = result.get();
    // Not after the held connection's time ran out.
    EXPECT_LT(Clock::now() - start, kConnectionTime);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Signing in was cancelled.");
    // Even a request with the right state gets no answer now, because the port is closed.
    EXPECT_EQ(roundtrip(port, get_request(port, std::string("/callback?state=") + kState)), "");
  }
}

TEST(Listener, AStoppedSignInNeverShowsThePage) {
  Listener l = open_listener();
  const std::uint16_t port = l.port();
  std::atomic<bool> stop{false};
  auto result = wait_async(l, 20s, [&] { return stop.load(); });
  Connection browser(port);
  // Method, path and state are all right, but the blank line that completes the request is held
  // back until the stop has taken effect.
  browser.send("GET /callback?code=c&state=" + std::string(kState) + " HTTP/1.1\r\n");
  std::this_thread::sleep_for(100ms);
  stop = true;
  // Once get() has returned the wait is over, so the line break sent next cannot race with the
  // stop.
  EXPECT_FALSE(result.get());
  browser.send("\r\n");
  EXPECT_EQ(browser.receive(), "");
}

// On POSIX systems, writing to a connection the other side has reset raises SIGPIPE, which by
// default ends the process. The first tab asks for something else, and its reset must not end the
// wait. The second sends the awaited request, which counts even if its page can no longer be
// delivered.
TEST(Listener, AClosedTabDoesNotEndTheProcess) {
  Listener l = open_listener();
  const std::uint16_t port = l.port();
  auto result = wait_async(l, 20s);
  {
    Connection tab(port);
    tab.send(get_request(port, "/favicon.ico"));
    tab.reset();
  }
  {
    Connection tab(port);
    tab.send(get_request(port, std::string("/callback?code=c&state=") + kState));
    tab.reset();
  }
  store::Result<std::string> r = result.get();
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->ends_with(std::string("state=") + kState));
}

}  // namespace
