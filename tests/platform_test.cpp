// Checks of the build itself: floating-point behaviour the signal code relies on, and the
// misaligned-stack harness that the vector-kernel tests use.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "support/misaligned_stack.h"

namespace {

// Kept out of line so the compiler cannot fold the sums at compile time.
__attribute__((noinline)) float mul_add(float a, float b, float c) { return a * b + c; }
__attribute__((noinline)) float sum3(float a, float b, float c) { return a + b + c; }

TEST(Platform, FloatArithmeticRoundsEachOperation) {
  // A fused multiply-add would keep the low bits of a*b; two roundings lose them.
  const float a = 1.0f + FLT_EPSILON, b = 1.0f - FLT_EPSILON, c = -1.0f;
  EXPECT_EQ(mul_add(a, b, c), 0.0f);
  EXPECT_NE(std::fma(a, b, c), 0.0f);
  // Extended precision would keep 2^-24 through the intermediate sum.
  EXPECT_EQ(sum3(1.0f, 0x1p-24f, -1.0f), 0.0f);
  EXPECT_EQ(FLT_EVAL_METHOD, 0);
}

TEST(Platform, MisalignedStackHarnessCoversEveryOffset) {
  int calls = 0;
  auto residues = halvex_test::run_on_misaligned_stack([&] { ++calls; });
#if defined(__x86_64__)
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(residues.size(), 2u);
#else
  EXPECT_EQ(calls, 8);
  EXPECT_EQ(residues.size(), 8u);
#endif
  bool off32 = false;
  for (auto r : residues) off32 |= (r % 32) != 0;
  EXPECT_TRUE(off32);
}

TEST(Platform, MisalignedStackHarnessPassesExceptionsOut) {
  EXPECT_THROW(halvex_test::run_on_misaligned_stack([] { throw std::runtime_error("x"); }),
               std::runtime_error);
}

}  // namespace
