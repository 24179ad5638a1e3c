#include "dsp/mixing_decimator.h"

#include <malloc.h>
#include <string.h>

#include <cmath>
#include <new>

#include "dsp/cpu_features.h"

namespace {

constexpr double two_pi = 6.28318530717958647692;

float* aligned_floats(uint64_t count) {
  return static_cast<float*>(_aligned_malloc(size_t(count) * sizeof(float), 32));
}

void free_floats(void* p) {
  if (p) _aligned_free(p);
}

double wrap(double cycles) { return cycles - std::floor(cycles); }

}  // namespace

namespace mixing_decimator_forms {

// Each window summed in float in tap order, I and Q of the complex product apart; the
// rotation from a double phasor.
uint64_t portable(mixing_decimator* d, float (*out)[2], const float (*in)[2], uint64_t count,
                  double re, double im) {
  const uint64_t T = d->T, M = d->M;
  uint64_t e = uint64_t(d->phase), n = 0;
  for (; e < count; e += M, ++n) {
    float sr = 0.0f, si = 0.0f;
    for (uint64_t k = 0; k < T; ++k) {
      const float xr = in[e + k][0], xi = in[e + k][1];
      const float gr = d->g_re[2 * k], gi = d->g_im[2 * k];
      sr += xr * gr - xi * gi;
      si += xr * gi + xi * gr;
    }
    const float pr = float(re), pi = float(im);
    out[n][0] = sr * pr - si * pi;
    out[n][1] = sr * pi + si * pr;
    const double r = re * d->step_re - im * d->step_im;
    im = re * d->step_im + im * d->step_re;
    re = r;
  }
  d->phase = int64_t(e - count);
  return n;
}

}  // namespace mixing_decimator_forms

mixing_decimator::~mixing_decimator() { release(); }

void mixing_decimator::release() {
  free_floats(taps);
  free_floats(g_re);
  free_floats(g_im);
  free_floats(g_im_signed);
  free_floats(history);
  taps = g_re = g_im = g_im_signed = nullptr;
  history = nullptr;
  kernel = nullptr;
}

bool mixing_decimator::design(const float* real_taps, uint32_t t, uint32_t m, double f,
                              uint32_t reach) {
  release();
  if (reach == 0) reach = t;
  if (t < 4 || m < 1 || reach < t) return false;
  taps = aligned_floats(t);
  g_re = aligned_floats(2 * uint64_t(t));
  g_im = aligned_floats(2 * uint64_t(t));
  g_im_signed = aligned_floats(2 * uint64_t(t));
  history = reinterpret_cast<float(*)[2]>(aligned_floats(4 * uint64_t(t)));
  if (!taps || !g_re || !g_im || !g_im_signed || !history) {
    release();
    return false;
  }
  T = t;
  M = m;
  memcpy(taps, real_taps, size_t(t) * sizeof(float));
  memset(history, 0, size_t(t) * 4 * sizeof(float));
  const bool vector = (cpu_features & (cpu_avx | cpu_fma3)) == (cpu_avx | cpu_fma3) && t % 4 == 0;
  kernel = vector ? mixing_decimator_forms::avx_fma3 : mixing_decimator_forms::portable;
  // Outputs whose windows end before the first input are silence; the first window that
  // reaches it starts where the reach puts it.
  silent = (reach - t + m - 1) / m;
  phase = int64_t(t) + int64_t(silent) * m - reach;
  frequency = f;
  set_taps();
  // The history stands for the T samples before the first input, at phases -T f .. -f.
  cycle = wrap(-f * double(t));
  return true;
}

void mixing_decimator::set_frequency(double f) {
  if (f == frequency) return;
  // The next input sample keeps the phase it would have had: the mixer's phase runs on
  // without a jump, as the oscillator's does.
  cycle = wrap(cycle + (frequency - f) * double(T));
  frequency = f;
  if (taps) set_taps();
}

void mixing_decimator::set_taps() {
  for (uint32_t k = 0; k < T; ++k) {
    const double a = two_pi * wrap(frequency * double(k));
    const double gr = double(taps[k]) * std::cos(a), gi = double(taps[k]) * std::sin(a);
    g_re[2 * k] = g_re[2 * k + 1] = float(gr);
    g_im[2 * k] = g_im[2 * k + 1] = float(gi);
    g_im_signed[2 * k] = -float(gi);
    g_im_signed[2 * k + 1] = float(gi);
  }
  const double s = two_pi * wrap(frequency * double(M));
  step_re = std::cos(s);
  step_im = std::sin(s);
}

void mixing_decimator::next_rotation(double& re, double& im) const {
  // At rest nothing turns, as the oscillator leaves samples alone at 0 Hz; its phase waits.
  if (frequency == 0.0) {
    re = 1.0;
    im = 0.0;
    return;
  }
  const double a = two_pi * wrap(cycle + frequency * double(phase));
  re = std::cos(a);
  im = std::sin(a);
}

uint64_t mixing_decimator::process(float (*out)[2], const float (*in)[2], uint64_t n) {
  if (!kernel || n == 0) return 0;
  if (silent) {
    memset(out, 0, size_t(silent) * sizeof(float[2]));
    const uint64_t s = silent;
    silent = 0;
    return s + process(out + s, in, n);
  }
  // The windows that reach back into the history run on the history with the first inputs
  // behind it; the rest straight on the input.
  const uint64_t head = n < T ? n : T;
  memcpy(history + T, in, size_t(head) * sizeof(float[2]));
  double re, im;
  next_rotation(re, im);
  uint64_t written = kernel(this, out, history, head, re, im);
  cycle = wrap(cycle + frequency * double(head));
  if (n > head) {
    next_rotation(re, im);
    written += kernel(this, out + written, in, n - head, re, im);
    cycle = wrap(cycle + frequency * double(n - head));
    memcpy(history, in + (n - T), size_t(T) * sizeof(float[2]));
  } else {
    memmove(history, history + head, size_t(T) * sizeof(float[2]));
  }
  return written;
}


bool decimator_row::start(const float* first, uint32_t t, uint32_t m) {
  if (t == 0 || m == 0) return false;
  taps.reset(new (std::nothrow) double[t]);
  if (!taps) return false;
  for (uint32_t k = 0; k < t; ++k) taps[k] = first[k];
  T = t;
  M = m;
  reach = t;
  return true;
}

bool decimator_row::add(const float* next, uint32_t t, uint32_t m) {
  if (t == 0 || m == 0 || !taps) return false;
  // Tap k of the next stage reads the row's output k - t before its own, which is input
  // k M before the row's window: c[k M + q] = next[k] taps[q].
  const uint64_t length = uint64_t(t - 1) * M + T;
  std::unique_ptr<double[]> c(new (std::nothrow) double[size_t(length)]);
  if (!c) return false;
  for (uint64_t r = 0; r < length; ++r) c[size_t(r)] = 0.0;
  for (uint32_t k = 0; k < t; ++k)
    for (uint32_t q = 0; q < T; ++q) c[size_t(uint64_t(k) * M + q)] += double(next[k]) * taps[q];
  uint64_t first = 0, last = length;
  while (first < last && c[size_t(first)] == 0.0) ++first;
  while (last > first && c[size_t(last - 1)] == 0.0) --last;
  uint64_t kept = (last - first + 3) / 4 * 4;
  if (kept < 4) kept = 4;
  std::unique_ptr<double[]> trimmed(new (std::nothrow) double[size_t(kept)]);
  if (!trimmed) return false;
  for (uint64_t r = 0; r < kept; ++r)
    trimmed[size_t(r)] = first + r < last ? c[size_t(first + r)] : 0.0;
  reach = uint32_t(uint64_t(t) * M + reach - first);
  taps = std::move(trimmed);
  T = uint32_t(kept);
  M *= m;
  return true;
}

bool decimator_row::rounded(std::unique_ptr<float[]>& out) const {
  if (!taps) return false;
  out.reset(new (std::nothrow) float[T]);
  if (!out) return false;
  for (uint32_t k = 0; k < T; ++k) out[k] = float(taps[k]);
  return true;
}
