// One-pole low-pass smoother y = a·x + b·y (b = exp(-2π f), a = 1 - b) for real samples
// (T = float) and complex I/Q samples (T = float[2], both components alike). Besides plain
// filtering: state-only updates, subtraction of the smoothed signal (a one-pole high-pass
// in place) and forms that also report the block's smallest and largest input.
//
// The variants compute the same single-precision arithmetic (no fused multiply-add) and so
// give identical bits; iir_avx runs the block loops compiled for the AVX encoding.
#pragma once
#include <cstddef>

template <typename T>
class iir_1 {
 public:
  class iir {
   public:
    // The min/max forms read in[0] first: n must be at least 1. min and max point to one T.
    virtual void update_minmax(const T* in, size_t n, T* min, T* max) = 0;
    virtual size_t update(const T* in, size_t n) = 0;
    virtual void filter_minmax(T* out, const T* in, size_t n, T* min, T* max) = 0;
    virtual void filter(T* out, const T* in, size_t n) = 0;
    virtual void subtract_lowpass_minmax(T* io, const T* in, size_t n, T* min, T* max) = 0;
    virtual void subtract_lowpass(T* io, const T* in, size_t n) = 0;
    // f in cycles per sample (hertz over the sample rate); keeps the state.
    virtual void set_cutoff(double f) = 0;
    virtual void get_state(T* out) = 0;
    virtual void reset() = 0;
    virtual ~iir();

    float a = 0.0f;  // input weight, 1 - b
    float b = 0.0f;  // feedback weight, exp(-2 pi f)
    T state = {};    // last output
  };

  class iir_generic : public iir {
   public:
    void update_minmax(const T* in, size_t n, T* min, T* max) override;
    size_t update(const T* in, size_t n) override;
    void filter_minmax(T* out, const T* in, size_t n, T* min, T* max) override;
    void filter(T* out, const T* in, size_t n) override;
    void subtract_lowpass_minmax(T* io, const T* in, size_t n, T* min, T* max) override;
    void subtract_lowpass(T* io, const T* in, size_t n) override;
    void set_cutoff(double f) override;
    void get_state(T* out) override;
    void reset() override;
  };

  class iir_sse : public iir_generic {};

  class iir_avx : public iir_generic {
   public:
    void update_minmax(const T* in, size_t n, T* min, T* max) override;
    size_t update(const T* in, size_t n) override;
    void filter_minmax(T* out, const T* in, size_t n, T* min, T* max) override;
    void filter(T* out, const T* in, size_t n) override;
    void subtract_lowpass_minmax(T* io, const T* in, size_t n, T* min, T* max) override;
    void subtract_lowpass(T* io, const T* in, size_t n) override;
  };
};

// Creates the variant for cpu_features (AVX: iir_avx, else SSE: iir_sse, else iir_generic),
// stores it in *out, sets the cutoff f and clears the state; returns out. *out is null when
// memory runs out. The caller owns the object and deletes it.
template <typename T>
typename iir_1<T>::iir** make_iir_1(typename iir_1<T>::iir** out, double f = 1.0);

extern template class iir_1<float>;
extern template class iir_1<float[2]>;
