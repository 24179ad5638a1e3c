/*
 * Collects the cases that HALVEX_BENCH registers during static initialisation, then detects the
 * processor's features and runs the cases whose names contain one of the arguments.
 */
#include <cstring>
#include <vector>

#include "bench.h"
#include "dsp/cpu_features.h"

namespace halvex_bench {
namespace {
struct entry {
  const char* name;
  bench_fn fn;
};
std::vector<entry>& registry() {
  // Built on first use, so cases in other files can register whatever order their statics are
  // initialised in.
  static std::vector<entry> r;
  return r;
}
}  // namespace

int add(const char* name, bench_fn fn) {
  registry().push_back({name, fn});
  return int(registry().size());
}
}  // namespace halvex_bench

int main(int argc, char** argv) {
  detect_cpu_features();
  std::printf("cpu_features 0x%02X, %u-bit build\n", cpu_features, unsigned(sizeof(void*) * 8));
  for (const auto& e : halvex_bench::registry()) {
    bool wanted = argc < 2;
    for (int i = 1; i < argc; ++i) wanted = wanted || std::strstr(e.name, argv[i]);
    if (!wanted) continue;
    std::printf("== %s\n", e.name);
    e.fn();
    std::fflush(stdout);
  }
  return 0;
}
