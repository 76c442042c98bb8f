// posix_spawn with three pipes, fed and drained with poll so that neither
// side can fill a pipe and wait on the other.
#include "core/testing/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testing_support {
namespace {

// Setting -1 marks the end as closed, so a second call does nothing and the loop in finish stops
// polling it.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The environment as "NAME=value" texts: this process's, changed.
std::vector<std::string> environment(const Command& command) {
  // Keyed by name, so a changed variable replaces the inherited one instead of appearing twice.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : command.env) {
    if (value)
      vars[name] = *value;
    else
      vars.erase(name);
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into `texts`, which must outlive them and stay unchanged; the closing null is
// how posix_spawn finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Child::Child(const Command& command) : input_(command.input) {
  // Feeding a program that exited must fail the write, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  // Close-on-exec keeps the child from inheriting the original pipe ends; the copies made by dup2
  // below stay open. Were the child to hold the write end of its own input, it would never see
  // that input end.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    start_error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // The child starts with default signal handling whatever the test
  // runner set (a test framework may ignore SIGPIPE).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A spawned program inherits the blocked signals of the calling thread, so an empty mask is set
  // for it.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<std::string> args = command.argv;
  std::vector<std::string> env = environment(command);
  auto argv = pointers(args);
  auto envp = pointers(env);
  // posix_spawn returns the error number rather than setting errno, hence strerror(rc) below.
  const int rc = ::posix_spawn(&pid_, args.empty() ? "" : args[0].c_str(), &actions, &attr, argv.data(),
                               envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  // Only the test's ends remain here. With the child's ends closed above, a read reports the end
  // of output once no other process holds the write end.
  in_ = in[1];
  out_ = out[0];
  err_ = err[0];
  if (rc != 0) {
    // The pid is unspecified after a failed spawn, so it is reset to keep the other methods from
    // using it.
    pid_ = -1;
    start_error_ = "could not start " + (args.empty() ? std::string() : args[0]) + ": " + std::strerror(rc);
  }
  // With no reader left, the child's writes to standard output fail, and finish skips that stream.
  if (command.close_output) close_fd(out_);
}

// A child that finish has not reaped is killed rather than waited for, so a test that leaves early
// can't hang here; the waitpid then keeps it from staying a zombie.
Child::~Child() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status;
    ::waitpid(pid_, &status, 0);
  }
}

void Child::kill(int signal) const {
  // The guard matters: kill with pid -1 would signal every process it may, and with 0 the test's
  // own group.
  if (pid_ > 0) ::kill(pid_, signal);
}

bool Child::ended() const {
  if (pid_ <= 0) return true;
  siginfo_t info{};
  // WNOWAIT leaves the child waitable, so finish can still collect its status. While it runs,
  // waitid also returns 0 but si_pid stays 0, which is why the pid is compared.
  return ::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
}

Finished Child::finish() {
  Finished done;
  if (pid_ <= 0) {
    // 127 is the status a shell gives for a command it can't find; the reason goes where the
    // program's error text would.
    done.status = 127;
    done.err = start_error_;
    return done;
  }
  // A program that does not read its input must not make us wait or die.
  std::size_t fed = 0;
  // Nothing to feed, so the child sees the end of its input at once.
  if (input_.empty()) close_fd(in_);
  // poll reports a pipe writable when it has some room, but a blocking write of a larger input
  // would still wait for the rest while the child's output fills up.
  if (in_ >= 0) ::fcntl(in_, F_SETFL, ::fcntl(in_, F_GETFL) | O_NONBLOCK);
  char buf[65536];
  while (in_ >= 0 || out_ >= 0 || err_ >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in_ >= 0) fds[n++] = {in_, POLLOUT, 0};
    if (out_ >= 0) fds[n++] = {out_, POLLIN, 0};
    if (err_ >= 0) fds[n++] = {err_, POLLIN, 0};
    if (::poll(fds, static_cast<nfds_t>(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_) {
        const ssize_t w = ::write(in_, input_.data() + fed, input_.size() - fed);
        if (w > 0) fed += static_cast<std::size_t>(w);
        // Closes once all is written, which ends the child's input, or on a real error such as
        // EPIPE from a child that stopped reading. EAGAIN and EINTR just wait for the next poll.
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || fed == input_.size()) close_fd(in_);
        continue;
      }
      int& fd = fds[i].fd == out_ ? out_ : err_;
      std::string& sink = fds[i].fd == out_ ? done.out : done.err;
      // Also reached on a hang-up without data: the read then gives 0 and the stream is closed,
      // which lets the outer loop end.
      const ssize_t r = ::read(fd, buf, sizeof buf);
      if (r > 0)
        sink.append(buf, static_cast<std::size_t>(r));
      else if (r == 0 || (errno != EINTR && errno != EAGAIN))
        close_fd(fd);
    }
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // The pid may be reused once reaped, so the destructor must no longer signal it.
  pid_ = -1;
  if (WIFSIGNALED(status)) {
    done.signalled = true;
    // A child ended by SIGKILL, signal 9, gives 137; `signalled` tells it from a program that
    // exits with 137 itself.
    done.status = 128 + WTERMSIG(status);
  } else {
    done.status = WEXITSTATUS(status);
  }
  return done;
}

Finished run(const Command& command) { return Child(command).finish(); }

}  // namespace testing_support
