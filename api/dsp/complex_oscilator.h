// Numerically controlled oscillator: a second-order cosine recurrence in double precision
// that mixes, shifts and adds tones block by block without a sine call per sample.
//
// Frequencies are normalised (cycles per sample). Caller contract of the block operations:
// count a multiple of 8 (of 16 for add_tone_int16) and buffers aligned to 32 bytes; only
// `generic` takes any count and any alignment.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace complex_oscilator {

class oscilator {
 public:
  // The last value given to set_frequency, never adjusted; users compare it to skip a retune.
  double frequency = 1.0 / 48;

  virtual void set_frequency(double frequency, bool reset_phase) = 0;
  virtual void mix_real(float (*dst)[2], const float* src, size_t count) = 0;
  // dst and src must not overlap; in-place work goes through shift_in_place.
  virtual void shift(float (*dst)[2], const float (*src)[2], size_t count) = 0;
  virtual void shift_in_place(float (*buffer)[2], size_t count) = 0;
  virtual void shift_to_real(float* dst, const float (*src)[2], size_t count) = 0;
  // amplitude is a fraction of full scale: A = amplitude * 32767 (int16) or * 2^31 (int32).
  virtual void add_tone_int16(int16_t (*buffer)[2], size_t count, float amplitude) = 0;
  virtual void add_tone_int32(int32_t (*buffer)[2], size_t count, float amplitude) = 0;
  virtual ~oscilator();

 protected:
  // Where sin(theta) is tiny (theta near a multiple of pi, e.g. a channel at 690 kHz on the
  // AM range) the recurrence's rounding grows without bound and the tone loses amplitude
  // within minutes. Rebuilding the tables from the present phase, as a retune to the same
  // frequency does, every 2^16 samples keeps the tone exact for as long as a channel runs.
  // The samples are counted from the last tuning and the rebuild falls on that sample
  // inside a call, so how a stream is cut into calls never changes its samples.
  static constexpr uint64_t retune_interval = uint64_t(1) << 16;
  uint64_t samples_since_tuning = 0;  // set_frequency restarts it
  // Runs op(first, n) over the count samples of a call in spans that end at each rebuild.
  template <class Op>
  void in_tuning_spans(size_t count, Op op) {
    if (frequency == 0.0) return op(size_t(0), count);  // no rotation, no state to rebuild
    for (size_t done = 0; done < count;) {
      if (samples_since_tuning >= retune_interval) set_frequency(frequency, false);
      const uint64_t room = retune_interval - samples_since_tuning;
      const size_t n = room < count - done ? size_t(room) : count - done;
      op(done, n);
      samples_since_tuning += n;
      done += n;
    }
  }
};

// The recurrence state of an L-lane variant: lane k holds sample k of the current step.
template <int L>
struct lanes {
  double K;     // 2 cos(theta), theta = L * omega
  double R;     // 1 / (2 sin(theta)), or 0
  double C[L];  // cos of the phases of the current step
  double S[L];  // sin of the phases of the current step
  double N[L];  // cos of the phases of the next step
};

// The block operations (slots 1 to 6) that every variant overrides.
#define HALVEX_OSCILATOR_BLOCK_OPERATIONS                                                  \
  void mix_real(float (*dst)[2], const float* src, size_t count) override;                 \
  void shift(float (*dst)[2], const float (*src)[2], size_t count) override;               \
  void shift_in_place(float (*buffer)[2], size_t count) override;                          \
  void shift_to_real(float* dst, const float (*src)[2], size_t count) override;            \
  void add_tone_int16(int16_t (*buffer)[2], size_t count, float amplitude) override;       \
  void add_tone_int32(int32_t (*buffer)[2], size_t count, float amplitude) override;

class generic : public oscilator {
 public:
  generic();
  void set_frequency(double frequency, bool reset_phase) override;
  HALVEX_OSCILATOR_BLOCK_OPERATIONS

 protected:
  lanes<1> st;

 private:
  void rotate(float (*dst)[2], const float (*src)[2], size_t count);
};

// Four lanes, 128-bit SSE3 code.
class sse3 : public oscilator {
 public:
  sse3();
  void set_frequency(double frequency, bool reset_phase) override;
  HALVEX_OSCILATOR_BLOCK_OPERATIONS

 protected:
  lanes<4> st;
};

// Four lanes, the same 128-bit operations in the AVX encoding: identical output to sse3.
class avx : public oscilator {
 public:
  avx();
  void set_frequency(double frequency, bool reset_phase) override;
  HALVEX_OSCILATOR_BLOCK_OPERATIONS

 protected:
  lanes<4> st;
};

// avx with fused multiply-add in the recurrence and the rotation.
class avx_fma3 : public avx {
 public:
  HALVEX_OSCILATOR_BLOCK_OPERATIONS
};

// Eight lanes, 256-bit AVX2 code.
class avx2 : public oscilator {
 public:
  avx2();
  void set_frequency(double frequency, bool reset_phase) override;
  HALVEX_OSCILATOR_BLOCK_OPERATIONS

 protected:
  lanes<8> st;
};

class avx2_fma3 : public avx2 {
 public:
  HALVEX_OSCILATOR_BLOCK_OPERATIONS
};

#undef HALVEX_OSCILATOR_BLOCK_OPERATIONS

// Shared by every variant (compiled for the baseline processor).
namespace detail {
// The tables of the tuning rule; vector variants nudge f off the values where sin(theta) is 0.
void tune(double f, double phi, bool vector_rule, int lane_count, double& K, double& R,
          double* C, double* S, double* N);
// The constructor tables: f = 1/48, phase 0, from the literal angles k * pi / 24.
void tune_initial(int lane_count, double& K, double& R, double* C, double* S, double* N);
// The operations at frequency exactly 0: no rotation, state untouched.
void mix_real_at_zero(float (*dst)[2], const float* src, size_t count);
void shift_at_zero(float (*dst)[2], const float (*src)[2], size_t count);
void shift_to_real_at_zero(float* dst, const float (*src)[2], size_t count);
void add_tone_int16_at_zero(int16_t (*buffer)[2], size_t count, float amplitude);
void add_tone_int32_at_zero(int32_t (*buffer)[2], size_t count, float amplitude);
// Truncation toward zero that saturates at the int32 limits (NaN gives INT32_MIN).
int32_t truncate_to_int32(double x);
}  // namespace detail

}  // namespace complex_oscilator

// Fills `out` with a new oscillator of the variant for cpu_features (null when memory runs
// out), at 1/48 cycles per sample and phase 0.
void make_complex_oscilator(std::unique_ptr<complex_oscilator::oscilator>& out);
// Deletes the oscillator that `p` holds; nothing when it holds none.
void delete_oscilator(std::unique_ptr<complex_oscilator::oscilator>& p);
