// Checks that cannot run say why, as a GoogleTest skip that the run lists at its end. Under
// CI (CI=true) a skip for want of a tool that scripts/setup.sh installs (sox, ffmpeg,
// xdotool, ImageMagick's screenshots, the audio capture CTest sets up) is a failure: there
// the tool is meant to be present, so its absence is a fault of the run, not of the machine.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace halvex_test {

inline bool under_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace halvex_test

// Skips the running test (a failure under CI) because an installed tool did not serve.
#define HALVEX_SKIP_MISSING_TOOL(why)                                                    \
  do {                                                                                   \
    const std::string halvex_why_ = (why);                                               \
    if (::halvex_test::under_ci()) {                                                     \
      GTEST_FAIL() << halvex_why_ << " (under CI=true a tool of the setup script must serve)"; \
    } else {                                                                             \
      GTEST_SKIP() << halvex_why_;                                                       \
    }                                                                                    \
  } while (0)
