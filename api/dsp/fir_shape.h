// FIR shapes: the parameter set of one filter and the rule that turns it into N taps.
// Every parameter change marks the shape dirty; the engine (fir_filter.h) redesigns
// lazily from a dirty shape before its next block.
#pragma once
#include <cstdint>

class fir_shape_generator {
 public:
  virtual ~fir_shape_generator() = default;
  // Writes all N taps.
  virtual void design(float* taps) = 0;

  // Stores g and marks the shape dirty when it differs.
  void set_gain(double g);

  uint32_t L = 1;  // interpolation factor
  uint32_t M = 1;  // decimation factor
  uint32_t N = 0;  // number of taps
  double gain = 1.0;
  bool dirty = true;  // parameters changed since the engine last read the taps

 protected:
  fir_shape_generator() = default;
  fir_shape_generator(const fir_shape_generator&) = default;
  fir_shape_generator& operator=(const fir_shape_generator&) = default;
};

// Shapes whose length follows the rule: N a multiple of L with N / L at least 4.
class fir_shape_size : public fir_shape_generator {
 public:
  // Applied only when n differs, is a multiple of L and n / L >= 4; otherwise ignored.
  void set_length(uint32_t n);
  virtual void on_length_changed() {}
};

class fir_shape_window : public fir_shape_size {
 public:
  void set_window_type(uint32_t t);
  uint32_t window_type = 4;  // make_window's numbering; above 12 skips the window step
};

class fir_shape_sinc_filter : public fir_shape_window {
 public:
  // Reduces l/m by their greatest common divisor and stores it. False, changing nothing,
  // when l or m is 0 or N is not a multiple of the reduced l; true without a change when
  // the reduced pair is the stored one.
  bool set_ratio(uint32_t l, uint32_t m);
  // Ignored when r equals the stored rate or is 0.
  void set_input_rate(double r);
  void set_cutoff(double hz);
  void set_slope(double db_per_octave);

  // The magnitude table of the slope design over [fl, fh] Hz: `points` values, 0 dB at
  // fl, falling or rising by the slope per octave up to fh, 0 elsewhere. Points that
  // would lie at or beyond the table's end are not written.
  void fill_slope_table(float* table, uint32_t points, double fl, double fh) const;

  double input_rate = 48000.0;
  double output_rate = 48000.0;
  double internal_rate = 48000.0;  // L x input rate: the rate the taps run at
  double slope = 0.0;              // dB per octave; 0 means none
  double cutoff = 1000.0;          // Hz; the low edge of a band-pass

 protected:
  fir_shape_sinc_filter();
  // Frequency-sampling design of the slope table; false when it cannot allocate.
  bool design_slope(float* taps, double fl, double fh) const;
  // taps[N-1] = 0 and taps[0 .. c] the first half of the window, c = (N - 1) / 2.
  void write_window_half(float* taps) const;
};

template <int kind>
class fir_shape;

// Low-pass windowed sinc (or the slope design when a slope is set).
template <>
class fir_shape<0> : public fir_shape_sinc_filter {
 public:
  void design(float* taps) override;

 protected:
  void design_low_pass(float* taps) const;
};

// High-pass: the low-pass inverted spectrally.
template <>
class fir_shape<1> : public fir_shape<0> {
 public:
  void design(float* taps) override;
};

// Band-pass from cutoff to high_cutoff.
template <>
class fir_shape<2> : public fir_shape_sinc_filter {
 public:
  // Stores f as the low edge; the high edge moves to f + 1 when f reaches it.
  void set_low_cut(double f);
  // Stores f as the high edge; the low edge moves to f - 1 when f falls to it.
  void set_high_cut(double f);
  void design(float* taps) override;

  double high_cutoff = 3000.0;
};

// Hilbert transformer with a fixed Hamming taper.
template <>
class fir_shape<4> : public fir_shape_window {
 public:
  fir_shape();
  void design(float* taps) override;
};

// Boxcar cascade: K moving sums of length M (M is the boxcar length, not a decimation).
template <>
class fir_shape<6> : public fir_shape_generator {
 public:
  fir_shape();
  // Sets M and K and keeps N at the largest multiple of 4 not above (M - 1) K + 4.
  void set_boxcar(uint32_t length, uint32_t stages);
  void design(float* taps) override;

  uint32_t K = 1;  // stage count
};

// Arbitrary magnitude response sampled in frequency.
template <>
class fir_shape<7> : public fir_shape_window {
 public:
  fir_shape();
  ~fir_shape() override;
  fir_shape(const fir_shape&) = delete;
  fir_shape& operator=(const fir_shape&) = delete;

  // Stores values[k] / N for k = 0 .. N/2 - 1; false, leaving the old table, when the
  // table cannot be allocated.
  bool set_magnitude(const float* values);
  void design(float* taps) override;
  // A new length needs a new table: until then the response is the bare window.
  void on_length_changed() override;

  float* magnitude = nullptr;  // N / 2 points, owned
};

// Frequency-sampling design over an odd number of taps a (N, or N - 1 when N is even,
// with taps[N-1] = 0): point k of the table stands for k / a of the tap rate. Points at
// or beyond table_points count as 0. False when the work area cannot be allocated.
bool design_by_frequency_sampling(float* taps, const float* table, uint32_t table_points,
                                  uint32_t window_type, uint32_t N, double scale);

// The bare window over N - 1 points with taps[N-1] = 0: what a design that cannot complete
// leaves.
void design_window_fallback(float* taps, uint32_t window_type, uint32_t N);
