#include "core/testing/pipe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>

extern char** environ;

namespace testing_support {

namespace {

std::vector<std::string> environment(const std::vector<std::pair<std::string, std::optional<std::string>>>& env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    vars[std::string(entry.substr(0, eq))] = std::string(entry.substr(eq + 1));
  }
  for (const auto& [name, value] : env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

Pipe::Pipe(const std::vector<std::string>& argv,
           const std::vector<std::pair<std::string, std::optional<std::string>>>& env,
           const std::optional<std::filesystem::path>& stderr_file) {
  // A test that writes to a program that ended must see an error, not die.
  std::signal(SIGPIPE, SIG_IGN);
  int to_child[2], from_child[2];
  if (::pipe2(to_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (::pipe2(from_child, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  if (stderr_file) {
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto vars = environment(env);
  std::vector<char*> envp;
  for (auto& v : vars) envp.push_back(v.data());
  envp.push_back(nullptr);
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);
  if (rc != 0) {
    ::close(to_child[1]);
    ::close(from_child[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  in_ = to_child[1];
  out_ = ::fdopen(from_child[0], "r");
  // Read as a client of a long answer reads, in large blocks: stdio's own
  // block for a pipe is 4 KiB, a read call for every 4 KiB of an answer.
  if (out_) std::setvbuf(out_, nullptr, _IOFBF, 1 << 16);
}

Pipe::~Pipe() {
  close_input();
  wait();
  if (out_) std::fclose(out_);
  std::free(line_);
}

bool Pipe::send(std::string_view line) {
  if (in_ < 0) return false;
  std::string text(line);
  text += '\n';
  std::size_t at = 0;
  while (at < text.size()) {
    ssize_t n = ::write(in_, text.data() + at, text.size() - at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += std::size_t(n);
  }
  return true;
}

std::optional<std::string> Pipe::line() {
  // Whole blocks at a time: a long answer (a calendar of two months is a
  // third of a megabyte) read one locked character at a time costs more
  // than the program took to write it.
  // The line's buffer is kept from one line to the next, so a long answer
  // is not grown again by doubling each time.
  const ssize_t n = ::getline(&line_, &line_size_, out_);
  if (n < 0) return std::nullopt;
  std::size_t size = static_cast<std::size_t>(n);
  if (size > 0 && line_[size - 1] == '\n') --size;
  return std::string(line_, size);
}

void Pipe::close_input() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

std::string Pipe::rest() {
  std::string out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, out_)) > 0) out.append(buf, n);
  return out;
}

int Pipe::wait() {
  if (status_) return *status_;
  if (pid_ < 0) return -1;
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return *status_;
}

}  // namespace testing_support
