// Processor forms in the tests. A form that this processor cannot run is reported as a
// GoogleTest skip that names it, never left out silently; and a form is never skipped on a
// processor that has what it needs: the test runner hands in the build host's own view of
// the processor (its /proc/cpuinfo flags, in HALVEX_HOST_CPU_FLAGS), and where those hold
// every instruction set a form needs, leaving the form out is a failure, since then the
// detection or the test is wrong, not the machine. Each suite that walks forms lists them,
// and the forms that will run and those that will not are printed as the suite starts.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace halvex_test {

// The host's processor flags, with "sse3" for cpuinfo's "pni"; null when not handed in.
inline const std::set<std::string>* host_cpu_flags() {
  static const std::set<std::string>* const flags = []() -> const std::set<std::string>* {
    const char* value = std::getenv("HALVEX_HOST_CPU_FLAGS");
    if (!value) return nullptr;
    auto* found = new std::set<std::string>;
    std::istringstream words(value);
    for (std::string w; words >> w;) found->insert(w == "pni" ? "sse3" : w);
    return found;
  }();
  return flags;
}

// What leaving `form` (needing `needs`, blank-separated cpuinfo names) out means on a
// host with these processor flags (null: unknown): a skip, or a failure where the host has
// every set the form needs.
struct left_out_verdict {
  bool failure;
  std::string message;
};
inline left_out_verdict judge_form_left_out(const std::string& form, const std::string& needs,
                                            const std::set<std::string>* host) {
  std::string missing;
  std::istringstream words(needs);
  for (std::string w; words >> w;)
    if (!host || !host->count(w)) missing += " " + w;
  if (host && missing.empty())
    return {true, "processor form " + form + " was left out, though this processor has " + needs +
                      " (HALVEX_HOST_CPU_FLAGS)"};
  return {false, "processor form " + form + " not run: " +
                     (host ? "this processor lacks" : "the detection reports no") + missing};
}

// Reports, once per test, that `form` is left out of the running test.
inline void report_form_left_out(const std::string& form, const std::string& needs) {
  static std::set<std::pair<const void*, std::string>> reported;
  const void* test = ::testing::UnitTest::GetInstance()->current_test_info();
  if (!reported.insert({test, form}).second) return;
  const left_out_verdict v = judge_form_left_out(form, needs, host_cpu_flags());
  ::testing::internal::AssertHelper(
      v.failure ? ::testing::TestPartResult::kNonFatalFailure : ::testing::TestPartResult::kSkip,
      __FILE__, __LINE__, v.message.c_str()) = ::testing::Message();
}

// A form as a suite lists it: its name, whether it runs here, what it needs.
struct listed_form {
  std::string name;
  std::function<bool()> runs;
  std::string needs;
};

namespace detail {
inline std::map<std::string, std::vector<listed_form>>& form_lists() {
  static std::map<std::string, std::vector<listed_form>> lists;
  return lists;
}

class form_banner final : public ::testing::EmptyTestEventListener {
  void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
    const auto found = form_lists().find(suite.name());
    if (found == form_lists().end()) return;
    std::string run, left;
    for (const listed_form& f : found->second) (f.runs() ? run : left) += " " + f.name;
    std::printf("[ forms    ] %s: run%s; not run:%s\n", suite.name(), run.empty() ? " none" : run.c_str(),
                left.empty() ? " none" : left.c_str());
    std::fflush(stdout);
  }
};
}  // namespace detail

// Lists the forms that `suite` walks, for the banner at its start. Returns true, so that a
// namespace-scope constant can hold the call.
inline bool list_forms(const std::string& suite, std::vector<listed_form> forms) {
  static const bool installed = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new detail::form_banner);
    return true;
  }();
  (void)installed;
  auto& list = detail::form_lists()[suite];
  list.insert(list.end(), forms.begin(), forms.end());
  return true;
}

}  // namespace halvex_test
