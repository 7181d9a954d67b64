// A test build of the helper over the scripted platform. Unlike the helper, it reads its script
// from the environment: VOREL_TEST_OS_VERSION=major.minor.patch; VOREL_TEST_STUCK_RECOGNISER=
// path: the live recogniser never comes back from the first buffer it is given (as a decode
// that cannot be interrupted), and says so by creating the file at path.
#include <cstdio>
#include <cstdlib>
#include <future>

#include "Entry.h"
#include "ScriptedPlatform.h"

int main() {
  vorel::testing::ScriptedPlatform platform;
  if (const char* version = std::getenv("VOREL_TEST_OS_VERSION")) {
    std::sscanf(version, "%d.%d.%d", &platform.version.major, &platform.version.minor,
                &platform.version.patch);
  }
  if (const char* stuck = std::getenv("VOREL_TEST_STUCK_RECOGNISER")) {
    platform.onBuffer = [stuck](double, double) {
      if (std::FILE* told = std::fopen(stuck, "w")) std::fclose(told);
      std::promise<void>().get_future().wait();  // never set
      return std::vector<vorel::testing::ScriptedResult>{};
    };
  }
  vorel::runHelperProcess(platform);
}
