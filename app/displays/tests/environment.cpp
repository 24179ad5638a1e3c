// The application context's deferred-post ring runs for every test, as in the program.
#include <gtest/gtest.h>

#include "services/app_context.h"

namespace {

class DisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(AppContext.post_ring.Start()); }
  void TearDown() override { AppContext.post_ring.Stop(); }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

}  // namespace
