// The owner check. Without a system bus it cannot be asked; the FakePolkit
// cases run under scripts/with-display, where a fake polkit authority on
// the session bus stands in for the system bus's.
#include "shim/owner.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/testing/support.h"
#include "shim/cv.h"
#include "shim/testing/bus_service.h"

namespace {

TEST(Owner, WithoutPolkitTheCheckCannotBeAsked) {
  testing_support::EnvScope bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-no-system-bus");
  EXPECT_EQ(cv_confirm_owner("Show the recovery words"), -1);
}

TEST(Owner, ThePolicyNamesTheActionAndAsksForTheOwnPassword) {
  const char* path = std::getenv("CORVANE_POLICY");
  ASSERT_NE(path, nullptr);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string policy = text.str();
  EXPECT_NE(policy.find(std::string("<action id=\"") + shim::owner::action() + "\">"), std::string::npos);
  // Named in reverse-domain form after the app's id, as polkit's actions are.
  const std::string action = shim::owner::action();
  EXPECT_EQ(policy.find("<action id=\"" CORVANE_GROUP ".show-recovery-words\">"), std::string::npos);
  if (std::string(CORVANE_GROUP) == "corvane") {
    EXPECT_EQ(action, "org.corvane.corvane.show-recovery-words");
  }
  EXPECT_GE(std::count(action.begin(), action.end(), '.'), 3) << action;
  for (const char* key : {"allow_any", "allow_inactive", "allow_active"}) {
    EXPECT_NE(policy.find(std::string("<") + key + ">auth_self</" + key + ">"), std::string::npos) << key;
  }
  // Well formed: GLib's XML reader takes it whole.
  GMarkupParser none{};
  GMarkupParseContext* context = g_markup_parse_context_new(&none, G_MARKUP_IGNORE_QUALIFIED, nullptr, nullptr);
  GError* error = nullptr;
  const std::string body = policy.substr(policy.find("<policyconfig>"));
  EXPECT_TRUE(g_markup_parse_context_parse(context, body.data(), gssize(body.size()), &error) &&
              g_markup_parse_context_end_parse(context, &error))
      << (error ? error->message : "");
  if (error) g_error_free(error);
  g_markup_parse_context_free(context);
}

// polkit's authority, answering CheckAuthorization as told: "yes", "no",
// "challenge", "error" (the action is not installed) or "silent" (no
// answer until it ends). As polkit does, it knows only the installed
// action, this build's, and answers a check of any other with its error.
class FakePolkit {
 public:
  explicit FakePolkit(std::string mode) : mode_(std::move(mode)) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_cv_.wait(lock, [this] { return ready_; });
  }
  ~FakePolkit() {
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  bool owned() const { return owned_; }
  std::vector<std::string> asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }
  // The cancellation ids of the checks asked, and of those withdrawn.
  std::vector<std::string> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }
  std::vector<std::string> withdrawn() {
    std::lock_guard lock(mutex_);
    return withdrawn_;
  }
  // Waits until `n` checks were asked, or `m` withdrawn; the bound only
  // ends a wait for something that never comes.
  bool wait_asked(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return asked_.size() >= n; });
  }
  bool wait_withdrawn(std::size_t m) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return withdrawn_.size() >= m; });
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<FakePolkit*>(data);
    if (g_str_equal(method, "CancelCheckAuthorization")) {
      const gchar* id = nullptr;
      g_variant_get(params, "(&s)", &id);
      // As polkit does: the withdrawn check is answered "cancelled".
      std::lock_guard lock(self->mutex_);
      for (std::size_t i = 0; i < self->held_.size(); ++i) {
        if (self->held_ids_[i] != id) continue;
        g_dbus_method_invocation_return_dbus_error(self->held_[i], "org.freedesktop.PolicyKit1.Error.Cancelled",
                                                   "withdrawn");
        self->held_.erase(self->held_.begin() + std::ptrdiff_t(i));
        self->held_ids_.erase(self->held_ids_.begin() + std::ptrdiff_t(i));
        break;
      }
      self->withdrawn_.emplace_back(id);
      self->changed_.notify_all();
      return g_dbus_method_invocation_return_value(call, nullptr);
    }
    const gchar* action = nullptr;
    guint32 flags = 0;
    const gchar* id = nullptr;
    g_variant_get(params, "((&s@a{sv})&s@a{ss}u&s)", nullptr, nullptr, &action, nullptr, &flags, &id);
    {
      std::lock_guard lock(self->mutex_);
      self->asked_.push_back(std::string(action) + " " + std::to_string(flags));
      self->ids_.emplace_back(id);
      self->changed_.notify_all();
    }
    const std::string& m = self->mode_;
    if (m == "error" || action != std::string(shim::owner::action())) {
      return g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.PolicyKit1.Error.Failed",
                                                        ("Action " + std::string(action) + " is not registered").c_str());
    }
    if (m == "silent") {
      std::lock_guard lock(self->mutex_);
      self->held_.push_back(call);
      self->held_ids_.emplace_back(id);
      return;
    }
    GVariantBuilder details;
    g_variant_builder_init(&details, G_VARIANT_TYPE("a{ss}"));
    g_dbus_method_invocation_return_value(
        call, g_variant_new("((bba{ss}))", m == "yes", m == "challenge", &details));
  }

  void run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    bus_ = shim_testing::own_session_connection();
    if (bus_) {
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      shim_testing::serve_object(
          bus_,
          "<node><interface name='org.freedesktop.PolicyKit1.Authority'>"
          "<method name='CheckAuthorization'><arg type='(sa{sv})' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='a{ss}' direction='in'/><arg type='u' direction='in'/><arg type='s' direction='in'/>"
          "<arg type='(bba{ss})' direction='out'/></method>"
          "<method name='CancelCheckAuthorization'><arg type='s' direction='in'/></method></interface></node>",
          "/org/freedesktop/PolicyKit1/Authority", &vtable, this);
      owned_ = shim_testing::request_name(bus_, "org.freedesktop.PolicyKit1");
    }
    {
      std::lock_guard lock(mutex_);
      ready_ = true;
    }
    ready_cv_.notify_all();
    g_main_loop_run(loop_);
    for (GDBusMethodInvocation* call : held_) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.PolicyKit1.Error.Cancelled", "ended");
    }
    shim_testing::close_connection(bus_);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::string mode_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  bool owned_ = false;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* bus_ = nullptr;
  std::vector<GDBusMethodInvocation*> held_;  // under mutex_
  std::vector<std::string> held_ids_;
  std::vector<std::string> asked_;
  std::vector<std::string> ids_;
  std::vector<std::string> withdrawn_;
  std::condition_variable changed_;
};

class FakePolkitCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(session, nullptr) << "run under scripts/with-display";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", session, 1);
  }
};

TEST_F(FakePolkitCheck, AnswersAsPolkitDecides) {
  const std::vector<std::pair<std::string, int>> cases = {{"yes", 1}, {"no", 0}, {"challenge", -2}, {"error", -1}};
  for (const auto& [mode, answer] : cases) {
    FakePolkit polkit(mode);
    ASSERT_TRUE(polkit.owned());
    EXPECT_EQ(cv_confirm_owner("Show the recovery words"), answer) << mode;
    // Asked for this app's action, with the user allowed to be asked.
    EXPECT_EQ(polkit.asked(), std::vector<std::string>{std::string(shim::owner::action()) + " 1"}) << mode;
  }
}

// An app of the version before, still running after the upgrade, asks
// for the action under its old name, which the package no longer
// installs: whatever polkit would decide for the installed one, that
// check answers as a missing action (the app says the password check is
// not installed), never as a yes, and the installed name still works.
TEST_F(FakePolkitCheck, AnOlderAppsActionNameIsAMissingAction) {
  for (const std::string mode : {"yes", "no", "challenge"}) {
    FakePolkit polkit(mode);
    ASSERT_TRUE(polkit.owned());
    EXPECT_EQ(shim::owner::confirm("corvane.show-recovery-words"), -1) << mode;
    EXPECT_EQ(shim::owner::confirm(shim::owner::action()), mode == "yes" ? 1 : mode == "no" ? 0 : -2) << mode;
    EXPECT_EQ(polkit.asked(), (std::vector<std::string>{"corvane.show-recovery-words 1",
                                                        std::string(shim::owner::action()) + " 1"}))
        << mode;
  }
}

TEST_F(FakePolkitCheck, NoAnswerGivesUpWithANo) {
  FakePolkit polkit("silent");
  shim::owner::set_give_up_ms(300);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cv_confirm_owner("Show the recovery words"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  shim::owner::set_give_up_ms(0);
  // The prompt nobody answered is withdrawn, so it does not stay on screen.
  ASSERT_TRUE(polkit.wait_withdrawn(1));
  EXPECT_EQ(polkit.withdrawn(), polkit.ids());
}

// Cancel withdraws the check from polkit (which dismisses its prompt) and
// the check answers "no"; the next check is a new one, asked again.
TEST_F(FakePolkitCheck, CancelWithdrawsTheCheckAndTheNextAsksAgain) {
  FakePolkit polkit("silent");
  cv_cancel_owner();  // nothing in flight: nothing to withdraw
  for (std::size_t n = 1; n <= 2; ++n) {
    int answer = 99;
    std::thread check([&] { answer = cv_confirm_owner("Show the recovery words"); });
    ASSERT_TRUE(polkit.wait_asked(n));
    cv_cancel_owner();
    check.join();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(polkit.withdrawn(), polkit.ids());
  }
  const auto ids = polkit.ids();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_FALSE(ids[0].empty());
  EXPECT_NE(ids[0], ids[1]);
}

// Quitting is for good in a process: this case runs alone.
TEST_F(FakePolkitCheck, QuittingWhileWaitingAnswersNoAtOnce) {
  FakePolkit polkit("silent");
  std::thread quit([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cv_quit();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(cv_confirm_owner("Show the recovery words"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  quit.join();
  EXPECT_EQ(cv_confirm_owner("Show the recovery words"), 0);
}

}  // namespace
