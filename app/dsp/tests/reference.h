// Independent references for the tests: a direct DFT in double precision.
#pragma once
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace app_dsp_test {

using cd = std::complex<double>;
constexpr double kPi = 3.14159265358979323846;

// X[k] = sum_n z[n] e^(sign 2 pi i n k / N) for the requested bins, in double.
inline std::vector<cd> DirectDft(const std::vector<cd>& z, const std::vector<uint32_t>& bins,
                                 int sign) {
  const size_t N = z.size();
  std::vector<cd> tw(N);
  for (size_t m = 0; m < N; ++m) tw[m] = std::polar(1.0, sign * 2.0 * kPi * double(m) / N);
  std::vector<cd> out;
  out.reserve(bins.size());
  for (uint32_t k : bins) {
    cd acc = 0;
    for (size_t n = 0; n < N; ++n) acc += z[n] * tw[(uint64_t(n) * k) % N];
    out.push_back(acc);
  }
  return out;
}

// Every bin for small sizes; otherwise the first, the last, the middle ones and a random
// spread, so that the largest sizes stay cheap.
inline std::vector<uint32_t> BinsToCheck(uint32_t N, std::mt19937& rng) {
  std::vector<uint32_t> bins;
  if (N <= 1024) {
    for (uint32_t k = 0; k < N; ++k) bins.push_back(k);
    return bins;
  }
  for (uint32_t k : {0u, 1u, 2u, N / 4, N / 2 - 1, N / 2, N / 2 + 1, N - 1}) bins.push_back(k);
  std::uniform_int_distribution<uint32_t> d(0, N - 1);
  for (int i = 0; i < 56; ++i) bins.push_back(d(rng));
  return bins;
}

inline double Db(double power) { return 10.0 * std::log10(power); }

}  // namespace app_dsp_test
