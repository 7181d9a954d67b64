#include "LastWords.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "ProcessSignals.h"
#include "SmallFiles.h"

namespace vorel::lastwords {
namespace {

// Everything the dying thread touches is prepared beforehand: it calls only write and _exit.
char line[1024];
std::size_t length = 0;
int output = -1;
enum State { unarmed, armed, spoken };
std::atomic<int> state{unarmed};

void speak() {
  int expected = armed;
  if (!state.compare_exchange_strong(expected, spoken)) return;
  writeAll(output, std::string_view(line, length));  // only write(2): async-signal-safe
  ::_exit(0);
}

void onFatalSignal(int signal) {
  speak();
  // Not armed: the signal's own action (the handler was reset as it ran).
  ::raise(signal);
}

void atExit() {
  speak();
}

}  // namespace

void arm(int fd, std::string_view text) {
  if (text.size() + 1 > sizeof line) return;
  std::memcpy(line, text.data(), text.size());
  line[text.size()] = '\n';
  length = text.size() + 1;
  output = fd;
  static bool installed = false;
  if (!installed) {
    installed = true;
    handleFatalSignals(onFatalSignal);
    std::atexit(atExit);
  }
  state = armed;
}

bool disarm() {
  int expected = armed;
  return state.compare_exchange_strong(expected, unarmed) || expected == unarmed;
}

}  // namespace vorel::lastwords
