// Runs under scripts/with-display: a second start finds this process, the
// first start, on the session bus.
#include "shim/services.h"

#include <gio/gio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/ffi/ffi.h"
#include "shim/cv.h"

namespace {

std::vector<std::string> g_texts;

// Records the text before deciding, so a refused text shows up in g_texts too. The refusal is made
// with ffi::to_c because hand releases it with corvane_free.
char* take(const char* text) {
  g_texts.emplace_back(text);
  if (std::string(text) == "refuse me") return ffi::to_c("That text cannot be a task.");
  return nullptr;
}

// What a second start left behind. The status of -1 matches no case, so a child that never reports
// back fails the comparison.
struct Ended {
  bool done = false;
  std::string err;
  int status = -1;
};

// Runs inside the loop iterations of second_start and fills the Ended on its stack; done is what
// ends that loop.
void on_ended(GObject* source, GAsyncResult* result, gpointer data) {
  auto* e = static_cast<Ended*>(data);
  GBytes* err = nullptr;
  g_subprocess_communicate_finish(G_SUBPROCESS(source), result, nullptr, &err, nullptr);
  if (err) {
    gsize size = 0;
    const auto* data_ = static_cast<const char*>(g_bytes_get_data(err, &size));
    e->err.assign(data_ ? data_ : "", size);
    g_bytes_unref(err);
  }
  e->status = g_subprocess_get_exit_status(G_SUBPROCESS(source));
  e->done = true;
}

// The "not ours" line makes it visible from the child's side that add_text returned none and left
// the start to the app.
int on_command_line(GApplication*, GApplicationCommandLine* line, gpointer) {
  if (auto status = shim::services::add_text(line)) return *status;
  g_application_command_line_printerr(line, "not ours\n");
  return 0;
}

class Services : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/with-display";
    // The process id keeps two test runs on one bus from answering each other's starts.
    id_ = "org.corvane.test.p" + std::to_string(::getpid());
    app_ = g_application_new(id_.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(app_, "command-line", G_CALLBACK(on_command_line), nullptr);
    // Registered before any child is spawned: the child finds this process by the name owned here.
    ASSERT_TRUE(g_application_register(app_, nullptr, nullptr));
  }
  static void TearDownTestSuite() { g_object_unref(app_); }

  // A second start with `args` and `input`, run while this process answers.
  static Ended second_start(const std::vector<std::string>& args, const std::string& input) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE));
    g_subprocess_launcher_setenv(launcher, "CORVANE_APP_ID", id_.c_str(), TRUE);
    // The program to start comes first, as argv[0]. The pointers borrow from args, and the null
    // added last ends the array.
    std::vector<const char*> argv{std::getenv("CORVANE_SECOND_START")};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GSubprocess* child = g_subprocess_launcher_spawnv(launcher, argv.data(), nullptr);
    g_object_unref(launcher);
    Ended ended;
    EXPECT_NE(child, nullptr);
    if (!child) return ended;
    GBytes* in = g_bytes_new(input.data(), input.size());
    g_subprocess_communicate_async(child, in, nullptr, on_ended, &ended);
    g_bytes_unref(in);
    // Monotonic time counts microseconds, so this allows 20 seconds. The loop has to turn here,
    // because the same thread both answers the child's command line and receives on_ended; a plain
    // blocking wait would leave the child without an answer.
    const gint64 until = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
    while (!ended.done && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
    g_object_unref(child);
    return ended;
  }

  static inline std::string id_;
  static inline GApplication* app_ = nullptr;
};

TEST_F(Services, ASecondStartHandsItsTextToTheCallback) {
  ASSERT_NE(std::getenv("CORVANE_SECOND_START"), nullptr);
  // Before the app stored its callback, a text is refused, not lost.
  Ended early = second_start({"--add-text", "too early"}, "");
  EXPECT_EQ(early.status, 1);
  EXPECT_EQ(early.err, "Corvane is not ready to take text yet. Try again in a moment.\n");

  // From here on the callback stays stored, so the early refusal above can only be checked before
  // this call.
  cv_services(take);
  // One byte over the limit, the smallest input that on_read refuses for its size.
  const std::string big(shim::services::kLongest + 1, 'a');
  // The length is given because a plain literal would end at the zero byte and leave just "a".
  const std::string nul("a\0b", 3);
  // An empty taken differs from a null one: empty standard input still reaches the callback, as an
  // empty text, while null means the callback must not run.
  const struct {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
    const char* taken;  // what the callback got, or none
  } cases[] = {
      {{"--add-text", "Buy milk #home"}, "", 0, "", "Buy milk #home"},
      {{"--add-text", "-"}, "https://example.org/from/stdin\n", 0, "", "https://example.org/from/stdin\n"},
      {{"--add-text", "-"}, "", 0, "", ""},
      {{"--add-text", "refuse me"}, "", 1, "That text cannot be a task.\n", "refuse me"},
      {{"--add-text", "-"}, big, 1, "Corvane takes at most 1 MiB of text.\n", nullptr},
      {{"--add-text", "-"}, nul, 1, "Corvane cannot take text that holds a zero byte.\n", nullptr},
      {{"--add-text", "-"}, "bad \xff byte", 0, "", "bad \xef\xbf\xbd byte"},
      {{"--add-text"}, "", 1, "--add-text takes one text, or - to read it from standard input.\n", nullptr},
      {{"--other"}, "", 0, "not ours\n", nullptr},
  };
  for (const auto& c : cases) {
    g_texts.clear();
    Ended ended = second_start(c.args, c.input);
    // Cut to 40 bytes so that a failure with the input of over 1 MiB stays readable.
    const std::string what = c.args.back() + " / " + c.input.substr(0, 40);
    EXPECT_EQ(ended.status, c.status) << what;
    EXPECT_EQ(ended.err, c.err) << what;
    if (c.taken) {
      // Comparing the whole vector also catches a text handed over twice.
      EXPECT_EQ(g_texts, std::vector<std::string>{c.taken}) << what;
    } else {
      EXPECT_TRUE(g_texts.empty()) << what;
    }
  }
}

}  // namespace
