// Every test runs after the one start-up call, as in the program.
#include <gtest/gtest.h>

#include "dsp/dsp_cpu.h"

namespace {
struct DspEnvironment : ::testing::Environment {
  void SetUp() override { InitDsp(); }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DspEnvironment);
}  // namespace
