/*
 * Starts a program with posix_spawn, each standard stream on a pipe, /dev/null or this process's
 * own, and owns the child's pid and this side's pipe ends afterwards. wait and waitFor reap the
 * child, set pid_ to -1 and close all ends; release, run on destruction and move assignment, kills
 * and reaps a child not yet waited for.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <utility>

extern char** environ;

namespace vorel {
namespace {

// Leaves -1 behind, so closing the same field twice does nothing.
void closeIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// This process's entries first, then options.environment overriding by name; the map orders the
// result by name, and an entry without '=' is keyed by its whole text.
std::vector<std::string> environmentFor(const ChildOptions& options) {
  if (options.onlyThisEnvironment) return options.environment;
  std::map<std::string, std::string> variables;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    variables[entry.substr(0, entry.find('='))] = entry;
  }
  for (const auto& entry : options.environment) variables[entry.substr(0, entry.find('='))] = entry;
  std::vector<std::string> entries;
  for (auto& [name, entry] : variables) entries.push_back(std::move(entry));
  return entries;
}

// The pointers are into `words`, which must outlive the list unchanged; nullptr ends it as argv
// and envp require.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> list;
  for (auto& word : words) list.push_back(word.data());
  list.push_back(nullptr);
  return list;
}

// Ended by a signal: code 0 and that signal; otherwise the exit status.
ChildExit exitOf(int status) {
  if (WIFSIGNALED(status)) return {0, WTERMSIG(status)};
  return {WEXITSTATUS(status), 0};
}

}  // namespace

std::expected<ChildProcess, std::string> ChildProcess::start(const std::string& program,
                                                             const ChildOptions& options) {
  // Pipes for the streams asked for: [0] is the read end, [1] the write end.
  std::array<std::array<int, 2>, 3> pipes{{{-1, -1}, {-1, -1}, {-1, -1}}};
  const std::array<ChildStream, 3> kinds{options.input, options.output, options.error};
  auto closeAll = [&] {
    for (auto& ends : pipes) {
      closeIfOpen(ends[0]);
      closeIfOpen(ends[1]);
    }
  };
  for (std::size_t s = 0; s < 3; ++s) {
    // O_CLOEXEC keeps these ends out of the spawned program; the dup2 actions below make copies on
    // 0, 1 and 2, which lose that flag.
    if (kinds[s] == ChildStream::pipe && ::pipe2(pipes[s].data(), O_CLOEXEC) != 0) {
      std::string reason = std::strerror(errno);
      closeAll();
      return std::unexpected("no pipe: " + reason);
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int s = 0; s < 3; ++s) {
    auto index = static_cast<std::size_t>(s);
    if (kinds[index] == ChildStream::pipe) {
      // The child reads its input from end [0] and writes output and error to end [1].
      posix_spawn_file_actions_adddup2(&actions, pipes[index][s == 0 ? 0 : 1], s);
    } else if (kinds[index] == ChildStream::null) {
      posix_spawn_file_actions_addopen(&actions, s, "/dev/null", O_RDWR, 0);
    }
  }
  // Added after the stream actions, so it overrides them: the file opens on 1 and 2 becomes a copy
  // of it.
  if (!options.logFile.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, options.logFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  if (options.closeOtherDescriptors) posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  short flags = 0;
  if (options.unblockSignals) {
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    flags |= POSIX_SPAWN_SETSIGMASK;
  }
  // setsid also makes a new process group, so the group option is not needed as well.
  if (options.ownSession) {
    flags |= POSIX_SPAWN_SETSID;
  } else if (options.ownProcessGroup) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes, 0);
  }
  posix_spawnattr_setflags(&attributes, flags);
  std::vector<std::string> words{program};
  words.insert(words.end(), options.arguments.begin(), options.arguments.end());
  std::vector<std::string> variables = environmentFor(options);
  auto argv = pointers(words);
  auto envp = pointers(variables);
  pid_t pid = -1;
  int failed =
      options.searchPath
          ? posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data())
          : posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child's ends are its own now.
  closeIfOpen(pipes[0][0]);
  // Holding the write ends of output and error here would keep this side's reads from ever seeing
  // end of file.
  closeIfOpen(pipes[1][1]);
  closeIfOpen(pipes[2][1]);
  if (failed != 0) {
    closeAll();
    return std::unexpected(std::string(std::strerror(failed)));
  }
  return ChildProcess(pid, pipes[0][1], pipes[1][0], pipes[2][0]);
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)),
      error_(std::exchange(other.error_, -1)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    release();
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::exchange(other.input_, -1);
    output_ = std::exchange(other.output_, -1);
    error_ = std::exchange(other.error_, -1);
  }
  return *this;
}

ChildProcess::~ChildProcess() {
  release();
}

void ChildProcess::release() {
  closeInput();
  closeOutput();
  closeError();
  if (pid_ > 0) {
    kill(SIGKILL);
    wait();
  }
}

void ChildProcess::closeInput() {
  closeIfOpen(input_);
}

void ChildProcess::closeOutput() {
  closeIfOpen(output_);
}

void ChildProcess::closeError() {
  closeIfOpen(error_);
}

void ChildProcess::kill(int signal) {
  if (pid_ > 0) ::kill(pid_, signal);
}

ChildExit ChildProcess::wait() {
  int status = 0;
  pid_t waited;
  do {
    waited = ::waitpid(pid_, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // Cleared even when waitpid fails, so kill and release leave this pid alone afterwards.
  pid_ = -1;
  closeInput();
  closeOutput();
  closeError();
  return exitOf(status);
}

std::optional<ChildExit> ChildProcess::waitFor(std::chrono::milliseconds limit, int stop,
                                               std::chrono::milliseconds grace) {
  // A descriptor that becomes readable when the child ends: a wait with a limit, without
  // signals or polling.
  int ended = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  // Whether the child ended within `within`, or `stop` (when watched) became readable first.
  auto endsWithin = [&](std::chrono::milliseconds within, bool watchStop) {
    pollfd ready[2] = {{ended, POLLIN, 0}, {stop, POLLIN, 0}};
    auto deadline = std::chrono::steady_clock::now() + within;
    int polled;
    do {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // The time left is recomputed after each EINTR, so interruptions do not extend the limit.
      polled = ::poll(ready, watchStop && stop >= 0 ? 2 : 1,
                      static_cast<int>(std::max<long>(left.count(), 0)));
    } while (polled < 0 && errno == EINTR);
    // A poll error counts as ended, so the caller reaps instead of killing.
    return polled < 0 || (polled > 0 && ready[0].revents != 0);
  };
  // Without a pidfd the child is treated as in time and waited for without a limit.
  bool inTime = ended < 0 || endsWithin(limit, true);
  // Past the limit: SIGTERM, then up to `grace` to end; SIGKILL still follows, to no effect on a
  // child already ended but not yet reaped.
  if (!inTime && grace.count() > 0) {
    kill(SIGTERM);
    endsWithin(grace, false);
  }
  if (ended >= 0) ::close(ended);
  if (!inTime) {
    kill(SIGKILL);
    wait();
    return std::nullopt;
  }
  return wait();
}

void ChildProcess::detach() {
  // Cleared first, so neither release nor the destructor kills or waits for the child.
  pid_ = -1;
  closeInput();
  closeOutput();
  closeError();
}

}  // namespace vorel
