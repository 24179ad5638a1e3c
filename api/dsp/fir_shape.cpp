/*
 * Turns filter settings into the N taps that an engine copies into its polyphase order. Setters
 * store a value and raise dirty only when something changed, and the design methods compute the
 * taps from the stored values. The closed-form designs build a response around the centre c = (N -
 * 1) / 2, which for an even N leaves the last tap at 0. A nonzero slope goes through a magnitude
 * table and the frequency-sampling routine instead, and when that runs out of memory the bare
 * window becomes the taps.
 */
#include "dsp/fir_shape.h"

#include <cmath>
#include <cstdlib>
#include <new>

#include "dsp/window_functions.h"

namespace {

constexpr double pi = 3.14159265358979323846;

// Stein's binary greatest common divisor.
uint32_t binary_gcd(uint32_t a, uint32_t b) {
  // A zero argument returns the other one. Past these two tests both values are nonzero, which the
  // loops that strip trailing zero bits need in order to end.
  if (a == 0) return b;
  if (b == 0) return a;
  unsigned shift = 0;
  while (((a | b) & 1u) == 0) {
    a >>= 1;
    b >>= 1;
    ++shift;
  }
  while ((a & 1u) == 0) a >>= 1;
  // At the subtraction both values are odd, so the difference is even and loses at least one bit
  // on the next pass. For 12 and 18: shift is 1, a is 3, b goes 9, 6, 3, 0, and 3 << 1 gives 6.
  while (b != 0) {
    while ((b & 1u) == 0) b >>= 1;
    if (a > b) {
      const uint32_t t = a;
      a = b;
      b = t;
    }
    b -= a;
  }
  return a << shift;
}

template <class V>
void set_if_changed(V& field, V value, bool& dirty) {
  if (field != value) {
    field = value;
    dirty = true;
  }
}

}  // namespace

void fir_shape_generator::set_gain(double g) { set_if_changed(gain, g, dirty); }

void fir_shape_size::set_length(uint32_t n) {
  // A length that does not fit is ignored and the old one stays. With L = 3, 12 is taken, but 10
  // is not a multiple and 9 leaves 3 taps per phase.
  if (n == N || L == 0 || n % L != 0 || n / L < 4) return;
  N = n;
  dirty = true;
  on_length_changed();
}

void fir_shape_window::set_window_type(uint32_t t) { set_if_changed(window_type, t, dirty); }

fir_shape_sinc_filter::fir_shape_sinc_filter() { N = 32; }

bool fir_shape_sinc_filter::set_ratio(uint32_t l, uint32_t m) {
  if (l == 0 || m == 0) return false;
  const uint32_t g = binary_gcd(l, m);
  l /= g;
  m /= g;
  if (l == L && m == M) return true;
  // Tested before any field is written, so a refusal leaves the old ratio intact. 441/480 reduces
  // to 147/160 and therefore needs a length divisible by 147.
  if (N % l != 0) return false;
  L = l;
  M = m;
  dirty = true;
  internal_rate = double(L) * input_rate;
  output_rate = internal_rate / double(M);
  return true;
}

void fir_shape_sinc_filter::set_input_rate(double r) {
  // A rate of 0 is ignored because the designs divide by internal_rate.
  if (r == input_rate || r == 0.0) return;
  input_rate = r;
  internal_rate = double(L) * r;
  output_rate = double(L) * r / double(M);
  dirty = true;
}

void fir_shape_sinc_filter::set_cutoff(double hz) { set_if_changed(cutoff, hz, dirty); }

void fir_shape_sinc_filter::set_slope(double db_per_octave) {
  set_if_changed(slope, db_per_octave, dirty);
}

void fir_shape_sinc_filter::write_window_half(float* taps) const {
  taps[N - 1] = 0.0f;
  if (window_type <= uint32_t(window_type_last))
    make_window(window_default_params, taps, N - 1, window_first_half, int32_t(window_type));
}

void fir_shape_sinc_filter::fill_slope_table(float* table, uint32_t points, double fl,
                                             double fh) const {
  // Point k stands for the frequency k * fs / N. With fs = 48000, N = 32 and fl = 3000, the band
  // starts at point 2; at a slope of -6, point 3 (4500 Hz, 0.585 octaves up) lies about 3.5 dB
  // lower. Points outside the band stay 0.
  for (uint32_t k = 0; k < points; ++k) table[k] = 0.0f;
  // The logarithm below needs a positive low edge, and the low-pass passes 0, so its slope is
  // counted from 1 Hz.
  if (fl <= 0.0) fl = 1.0;
  if (fh <= fl) fh = fl + 1.0;
  const double fs = internal_rate;
  const double a = fl / fs;
  const double b = fh / fs;
  const double step = 1.0 / double(N);
  // The level at the low edge carries the division by the transform length, which
  // design_by_frequency_sampling does not do itself.
  const double h = 1.0 / double(N - 1);
  // An edge at fs/2, reached exactly by the repeated addition, or a low edge beyond it
  // would index the table's end: those points lie above what the design reads.
  const double k0 = std::trunc(a / step);
  // Written as a negated comparison so that a NaN also returns before the conversion to an
  // integer.
  if (!(k0 < double(points))) return;
  uint32_t k = uint32_t(k0);
  table[k] = float(h);
  const double log_a = std::log(a);
  const double log_2 = std::log(2.0);
  for (double r = a + step; r <= b && ++k < points; r += step) {
    const double octaves = (std::log(r) - log_a) / log_2;
    table[k] = float(h * std::pow(10.0, slope * octaves / 20.0));
  }
}

bool fir_shape_sinc_filter::design_slope(float* taps, double fl, double fh) const {
  const uint32_t points = N / 2;
  float* table = static_cast<float*>(std::malloc(sizeof(float) * (points ? points : 1)));
  if (!table) return false;
  fill_slope_table(table, points, fl, fh);
  const bool ok = design_by_frequency_sampling(taps, table, points, window_type, N,
                                               double(L) * gain);
  std::free(table);
  return ok;
}

void fir_shape<0>::design_low_pass(float* taps) const {
  // The window half is consumed in place: each pass reads taps[c - i] before overwriting it and
  // its mirror. fn is the cut-off as a fraction of half the internal rate, so 6000 Hz at 48000
  // gives 0.25.
  const uint32_t c = (N - 1) / 2;
  const double S = double(L) * gain;
  write_window_half(taps);
  const double fn = 2.0 * cutoff / internal_rate;
  taps[c] = float(taps[c] * fn);
  double sum = taps[c];
  for (uint32_t i = 1; i <= c; ++i) {
    const double ipi = double(i) * pi;
    const float v = float(std::sin(ipi * fn) * taps[c - i] / ipi);
    taps[c + i] = v;
    taps[c - i] = v;
    sum += 2.0 * double(v);
  }
  // Scales the taps to sum to L * gain. The factor L makes up for each output using just one of
  // the L branches.
  const double factor = sum != 0.0 ? S / sum : 0.0;
  for (uint32_t i = 0; i + 1 < N; ++i) taps[i] = float(taps[i] * factor);
}

void fir_shape<0>::design(float* taps) {
  if (slope != 0.0) {
    if (!design_slope(taps, 0.0, cutoff)) design_window_fallback(taps, window_type, N);
    return;
  }
  design_low_pass(taps);
}

void fir_shape<1>::design(float* taps) {
  if (slope != 0.0) {
    // The pass band ends at half the lower of the two rates, the highest frequency both sides can
    // carry.
    const double edge = (input_rate < output_rate ? input_rate : output_rate) / 2.0;
    if (!design_slope(taps, cutoff, edge)) design_window_fallback(taps, window_type, N);
    return;
  }
  design_low_pass(taps);
  const uint32_t c = (N - 1) / 2;
  // Subtracting the low-pass from a centre impulse of the same total leaves the high-pass: with L
  // * gain = 1 the negated taps sum to -1, and the added 1 brings the response at DC to 0.
  for (uint32_t i = 0; i + 1 < N; ++i) taps[i] = -taps[i];
  taps[c] = float(taps[c] + double(L) * gain);
}

void fir_shape<2>::set_low_cut(double f) {
  if (f == cutoff) return;
  cutoff = f;
  // The edge just set wins and pushes the other 1 Hz beyond it: with a band of 300 to 3000, a low
  // cut of 5000 moves the high cut to 5001.
  if (f >= high_cutoff) high_cutoff = f + 1.0;
  dirty = true;
}

void fir_shape<2>::set_high_cut(double f) {
  if (f == high_cutoff) return;
  high_cutoff = f;
  if (f <= cutoff) cutoff = f - 1.0;
  dirty = true;
}

void fir_shape<2>::design(float* taps) {
  if (slope != 0.0) {
    if (!design_slope(taps, cutoff, high_cutoff)) design_window_fallback(taps, window_type, N);
    return;
  }
  const uint32_t c = (N - 1) / 2;
  const double S = double(L) * gain;
  const double fs = internal_rate;
  write_window_half(taps);
  // A low-pass of half the band's width is shifted to its middle by the cosine. For 1000 to 3000
  // Hz at 48000, b matches a 1000 Hz cut-off and w a 2000 Hz carrier; the factor 2 restores the
  // half lost to the mirrored band.
  const double b = (high_cutoff - cutoff) / fs;
  const double w = pi * (cutoff + high_cutoff) / fs;
  taps[c] = float(taps[c] * b * 2.0 * S);
  for (uint32_t i = 1; i <= c; ++i) {
    const double ipi = double(i) * pi;
    const float v =
        float(std::sin(ipi * b) * std::cos(double(i) * w) * taps[c - i] / ipi * 2.0 * S);
    taps[c + i] = v;
    taps[c - i] = v;
  }
}

fir_shape<4>::fir_shape() { N = 32; }

void fir_shape<4>::design(float* taps) {
  const uint32_t c = (N - 1) / 2;
  const double S = double(L) * gain;
  taps[N - 1] = 0.0f;
  taps[c] = 0.0f;
  for (uint32_t i = 1; i <= c; ++i) {
    // 1 - cos(x) is 2 at odd offsets and 0 at even ones, so every second tap vanishes. The
    // opposite signs on either side of the centre make the response odd, a Hilbert transformer.
    const double x = double(i) * pi;
    const double w = 0.54 + 0.46 * std::cos(x / double(c));
    const float v = float(w * (1.0 - std::cos(x)) / x * S);
    taps[c + i] = v;
    taps[c - i] = -v;
  }
}

fir_shape<6>::fir_shape() { N = 4; }

void fir_shape<6>::set_boxcar(uint32_t length, uint32_t stages) {
  set_if_changed(M, length, dirty);
  set_if_changed(K, stages, dirty);
  // Rounds (length - 1) * stages + 1 up to a multiple of 4: length 5 and 3 stages need 13 taps and
  // get 16. The sum is done in 64 bits and capped at the largest 32-bit multiple of 4.
  uint64_t n = (uint64_t(length ? length - 1 : 0) * stages + 4) & ~uint64_t(3);
  set_if_changed(N, uint32_t(n > 0xFFFFFFFCu ? 0xFFFFFFFCu : n), dirty);
}

void fir_shape<6>::design(float* taps) {
  // A cascade that does not fit the taps (possible only when the owner sets the fields
  // without set_boxcar) leaves silence rather than writing past them.
  const uint64_t len_total = uint64_t(M ? M - 1 : 0) * K + 1;
  if (M == 0 || K == 0 || len_total > N) {
    for (uint32_t i = 0; i < N; ++i) taps[i] = 0.0f;
    return;
  }
  for (uint32_t i = 0; i < M; ++i) taps[i] = 1.0f;
  uint32_t len = M;
  for (uint32_t stage = 1; stage < K; ++stage) {
    // The new tail must be cleared before the sum reads it. Running from the top down means each
    // sum sees only values of the previous stage: with M = 2 the taps go 1 1, then 1 2 1, then 1 3
    // 3 1.
    for (uint32_t i = len; i < len + M - 1; ++i) taps[i] = 0.0f;
    // Moving sum of width M, in place from the top.
    for (uint32_t b = len + M - 1; b-- > 0;) {
      float s = 0.0f;
      for (uint32_t o = 0; o < M && o <= b; ++o) s += taps[b - o];
      taps[b] = s;
    }
    len += M - 1;
  }
  float sum = 0.0f;
  for (uint32_t i = 0; i < len; ++i) sum += taps[i];
  if (sum != 0.0f) {
    const float factor = float(double(L) * gain / double(sum));
    for (uint32_t i = 0; i < len; ++i) taps[i] *= factor;
  }
  for (uint32_t i = len; i < N; ++i) taps[i] = 0.0f;
}

fir_shape<7>::fir_shape() { N = 32; }

fir_shape<7>::~fir_shape() { std::free(magnitude); }

bool fir_shape<7>::set_magnitude(const float* values) {
  // Exactly N / 2 values are read from the caller, so the length has to be set first.
  const uint32_t points = N / 2;
  if (!magnitude) {
    magnitude = static_cast<float*>(std::malloc(sizeof(float) * (points ? points : 1)));
    if (!magnitude) return false;
  }
  const float scale = 1.0f / float(N);
  for (uint32_t k = 0; k < points; ++k) magnitude[k] = values[k] * scale;
  dirty = true;
  return true;
}

void fir_shape<7>::on_length_changed() {
  // The table was sized for the old length. Until set_magnitude is called again, design falls back
  // to the window.
  std::free(magnitude);
  magnitude = nullptr;
}

void fir_shape<7>::design(float* taps) {
  // With an odd N the design reads one point more than the N / 2 of the table; that
  // point counts as 0.
  if (magnitude && design_by_frequency_sampling(taps, magnitude, N / 2, window_type, N,
                                                double(L) * gain))
    return;
  design_window_fallback(taps, window_type, N);
}

bool design_by_frequency_sampling(float* taps, const float* table, uint32_t table_points,
                                  uint32_t window_type, uint32_t N, double scale) {
  if (N == 0) return true;
  uint32_t a = N;
  if (N % 2 == 0) {
    taps[N - 1] = 0.0f;
    a = N - 1;
  }
  if (a == 0) return true;
  const uint32_t c = (a - 1) / 2;
  // One zeroed block holds a cosines followed by the c + 1 window values from the centre outwards.
  // An unknown window type leaves those at 0, and so all taps.
  float* work = static_cast<float*>(std::calloc(size_t(a) + c + 1, sizeof(float)));
  if (!work) return false;
  float* C = work;
  float* W = work + a;
  const float step = float(2.0 * pi / double(a));
  for (uint32_t m = 0; m < a; ++m) C[m] = std::cos(float(m) * step);
  if (window_type <= uint32_t(window_type_last))
    make_window(window_default_params, W, a, window_second_half, int32_t(window_type));
  const uint32_t points = c + 1 < table_points ? c + 1 : table_points;
  for (uint32_t j = 0; j <= c; ++j) {
    // The cosine series of a real, even response: DC once, every other point twice (its
    // mirror image above half the rate).
    double s = points > 0 ? 0.5 * double(table[0]) : 0.0;
    for (uint32_t k = 1; k < points; ++k)
      s += double(table[k] * C[uint64_t(j) * k % a]);
    const float v = float(W[j] * s * 2.0 * scale);
    taps[c + j] = v;
    taps[c - j] = v;
  }
  std::free(work);
  return true;
}

void design_window_fallback(float* taps, uint32_t window_type, uint32_t N) {
  if (N == 0) return;
  taps[N - 1] = 0.0f;
  if (window_type <= uint32_t(window_type_last))
    make_window(window_default_params, taps, N - 1, window_whole, int32_t(window_type));
  else
    for (uint32_t i = 0; i + 1 < N; ++i) taps[i] = 0.0f;
}
