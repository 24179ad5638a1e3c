// Checks of the build itself: floating-point behaviour the signal code relies on, the
// misaligned-stack harness that the vector-kernel tests use, and how those tests report a
// processor form they leave out.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "support/misaligned_stack.h"
#include "support/processor_forms.h"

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

TEST(Platform, ALeftOutProcessorFormIsASkipUnlessTheHostHasItsSets) {
  const std::set<std::string> host = {"sse", "sse2", "sse3", "avx"};
  struct row {
    const char* what;
    const char* needs;
    const std::set<std::string>* host;
    bool failure;
    const char* says;
  };
  const row rows[] = {
      {"host without AVX2", "sse avx avx2", &host, false, "not run: this processor lacks avx2"},
      {"host flags unknown", "sse3", nullptr, false, "not run: the detection reports no sse3"},
      {"host with every set", "sse sse3 avx", &host, true, "left out, though this processor has"},
  };
  for (const row& r : rows) {
    const auto v = halvex_test::judge_form_left_out("avx_form", r.needs, r.host);
    EXPECT_EQ(v.failure, r.failure) << r.what;
    EXPECT_NE(v.message.find(r.says), std::string::npos) << r.what << ": " << v.message;
    EXPECT_NE(v.message.find("avx_form"), std::string::npos) << r.what;
  }
  // The report is a skip result of the running test, given once per form.
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter intercept(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    halvex_test::report_form_left_out("imaginary", "no_such_set");
    halvex_test::report_form_left_out("imaginary", "no_such_set");
  }
  ASSERT_EQ(results.size(), 1);
  const ::testing::TestPartResult& r = results.GetTestPartResult(0);
  EXPECT_TRUE(r.skipped());
  EXPECT_NE(std::string(r.message()).find("processor form imaginary not run"), std::string::npos)
      << r.message();
}

}  // namespace
