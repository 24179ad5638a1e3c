/*
 * Plans an overlap-save convolution and runs it. The design step picks a transform size, carves
 * one aligned block into spectrum, twiddles and work area, and records the form and lane count in
 * force at that moment. A run then only calls the recorded form, so a later change of the globals
 * does not reach an existing plan. Runs are const yet overwrite the plan's work area, so two
 * threads must not run one plan at once.
 */
#include "dsp/fast_convolution.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dsp/aligned_block.h"
#include "dsp/cpu_features.h"
#include "dsp/fast_convolution_lanes.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// F must be at least T, or the unsigned divisor wraps.
double cost_per_output(uint32_t F, uint32_t T) {
  return double(F) * std::log2(double(F)) / double(F - T + 1);
}

}  // namespace

fast_convolution_form fast_convolution_run_form = &fast_convolution_forms::run_generic;
uint32_t fast_convolution_lanes = 1;
uint32_t fast_convolution_crossover = 64;

// Form and lane count must change together: design sizes the work area by the count, and the form
// fills it by its own.
void fast_convolution_init() {
  if (cpu_features & cpu_avx) {
    fast_convolution_run_form = &fast_convolution_forms::run_avx;
    fast_convolution_lanes = 8;
  } else if (cpu_features & cpu_sse) {
    fast_convolution_run_form = &fast_convolution_forms::run_sse;
    fast_convolution_lanes = 4;
  } else {
    fast_convolution_run_form = &fast_convolution_forms::run_generic;
    fast_convolution_lanes = 1;
  }
}

uint32_t fast_convolution_size(uint32_t T, uint64_t block, uint32_t lanes) {
  if (block > 0 && lanes > 0) {
    uint32_t best = 0;
    double best_cost = 0.0;
    for (uint32_t F = 16; F <= (1u << 20); F *= 2) {
      if (F <= T) continue;
      // Rounds block / step up. With T = 64, block = 1280 and 8 lanes, F = 256 gives 1472 / 193 =
      // 7 chunks in one pass, cost 2304; F = 128 needs 3 passes, cost 3072, so 256 wins.
      const uint64_t chunks = (block + (F - T)) / (F - T + 1);
      const uint64_t passes = (chunks + lanes - 1) / lanes;
      const double cost = double(passes) * F * (std::log2(double(F)) + 1.0);
      if (!best || cost < best_cost) {
        best = F;
        best_cost = cost;
      }
      if (chunks <= 1) break;  // larger sizes only cost more
    }
    return best;
  }
  uint32_t F = 16;
  while (F < 2 * T) F *= 2;
  uint32_t best = F;
  for (uint32_t f = F * 2; f <= 16 * F && f <= (1u << 20); f *= 2)
    if (cost_per_output(f, T) < cost_per_output(best, T)) best = f;
  // The smaller size keeps the work in the cache; take it when it costs at most a tenth more.
  while (best > F && cost_per_output(best / 2, T) <= 1.1 * cost_per_output(best, T)) best /= 2;
  return best;
}

fast_convolution::~fast_convolution() { free_aligned_block(block); }

bool fast_convolution::design(const float* c, uint32_t T, uint64_t outputs_per_call) {
  free_aligned_block(block);
  block = nullptr;
  spectrum = twiddles = work = nullptr;
  taps = size = step = lanes = 0;
  form = nullptr;
  if (T == 0) return false;
  const uint32_t W = fast_convolution_lanes;
  const uint32_t F = fast_convolution_size(T, outputs_per_call, W);
  // The work area starts 3 F floats in; as F is at least 16, that offset is a multiple of 32 bytes
  // and keeps the block's alignment for vector access.
  const size_t floats = size_t(2) * F + F + size_t(2) * F * W;
  block = aligned_block(floats * sizeof(float));
  if (!block) return false;
  std::vector<double> cs(F / 2), sn(F / 2), hr(F, 0.0), hi(F, 0.0);
  spectrum = static_cast<float*>(block);
  twiddles = spectrum + 2 * F;
  work = twiddles + F;
  for (uint32_t k = 0; k < F / 2; ++k) {
    cs[k] = std::cos(2.0 * pi * k / F);
    sn[k] = -std::sin(2.0 * pi * k / F);
    twiddles[k] = float(cs[k]);
    twiddles[F / 2 + k] = float(sn[k]);
  }
  // The kernels correlate (tap k meets in[j+k]); the convolution takes the taps reversed.
  for (uint32_t m = 0; m < T; ++m) hr[m] = double(c[T - 1 - m]);
  // Runs in double, so the taps' spectrum is rounded to float just once.
  fast_lanes::forward(hr.data(), hi.data(), F, cs.data(), sn.data());
  for (uint32_t k = 0; k < F; ++k) {
    spectrum[k] = float(hr[k] / F);
    spectrum[F + k] = float(hi[k] / F);
  }
  taps = T;
  size = F;
  step = F - T + 1;
  lanes = W;
  form = fast_convolution_run_form;
  return true;
}

// A nonzero count needs a successful design first, since form is null in an empty plan.
uint64_t fast_convolution::run(float (*out)[2], const float (*in)[2], uint64_t count) const {
  if (count) form(*this, out, in, count);
  return count;
}

namespace fast_convolution_forms {

void run_generic(const fast_convolution& p, float (*out)[2], const float (*in)[2], uint64_t n) {
  fast_lanes::run<float, 1>(p, out, in, n);
}

}  // namespace fast_convolution_forms
