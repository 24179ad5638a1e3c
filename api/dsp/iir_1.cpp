/*
 * Runs the one-pole smoother over blocks of real or I/Q samples and creates the variant that suits
 * the processor. The filtering methods are thin forwarders: each passes the weights, the address
 * of the state and the sample pointers to a loop in a table from iir_1_blocks, the portable table
 * or the AVX one. Cutoff, state read-out and reset are written once in iir_generic and inherited
 * by the other variants. The weights start at zero, so set_cutoff has to come before any
 * filtering; the factory does this.
 */
#include "dsp/iir_1.h"

#include <cmath>
#include <new>
#include <type_traits>

#include "dsp/cpu_features.h"
#include "dsp/iir_1_blocks.h"

namespace {

// Floats per sample: 1 for float, 2 for float[2]. It selects the block table and bounds the state
// loops.
template <typename T>
constexpr int components = std::is_array_v<T> ? 2 : 1;

// The portable block loops, compiled for the baseline processor.
template <int C>
const iir_1_blocks::table<C> generic_blocks = iir_1_blocks::make_table<C>();

// The two tables have different types, so the choice must be made by if constexpr: an ordinary if
// would have to compile both returns against one return type.
template <typename T>
const iir_1_blocks::table<components<T>>& avx_blocks() {
  if constexpr (components<T> == 1) return iir_1_blocks::avx_real;
  else return iir_1_blocks::avx_complex;
}

template <typename T>
float* f(T* p) { return reinterpret_cast<float*>(p); }
template <typename T>
const float* f(const T* p) { return reinterpret_cast<const float*>(p); }

}  // namespace

template <typename T>
iir_1<T>::iir::~iir() = default;

// Generates the six block methods of one variant, so that variants differ only in their table.
// update returns n because the whole block is always consumed.
#define HALVEX_IIR_BLOCK_OPS(cls, blocks)                                                      \
  template <typename T>                                                                        \
  void iir_1<T>::cls::update_minmax(const T* in, size_t n, T* min, T* max) {                   \
    blocks.update_minmax(this->a, this->b, f(&this->state), f(in), n, f(min), f(max));         \
  }                                                                                            \
  template <typename T>                                                                        \
  size_t iir_1<T>::cls::update(const T* in, size_t n) {                                        \
    blocks.update(this->a, this->b, f(&this->state), f(in), n);                                \
    return n;                                                                                  \
  }                                                                                            \
  template <typename T>                                                                        \
  void iir_1<T>::cls::filter_minmax(T* out, const T* in, size_t n, T* min, T* max) {           \
    blocks.filter_minmax(this->a, this->b, f(&this->state), f(out), f(in), n, f(min), f(max)); \
  }                                                                                            \
  template <typename T>                                                                        \
  void iir_1<T>::cls::filter(T* out, const T* in, size_t n) {                                  \
    blocks.filter(this->a, this->b, f(&this->state), f(out), f(in), n);                        \
  }                                                                                            \
  template <typename T>                                                                        \
  void iir_1<T>::cls::subtract_lowpass_minmax(T* io, const T* in, size_t n, T* min, T* max) {  \
    blocks.subtract_minmax(this->a, this->b, f(&this->state), f(io), f(in), n, f(min), f(max)); \
  }                                                                                            \
  template <typename T>                                                                        \
  void iir_1<T>::cls::subtract_lowpass(T* io, const T* in, size_t n) {                         \
    blocks.subtract(this->a, this->b, f(&this->state), f(io), f(in), n);                       \
  }

// iir_sse needs no expansion, as it inherits these methods from iir_generic.
HALVEX_IIR_BLOCK_OPS(iir_generic, generic_blocks<components<T>>)
HALVEX_IIR_BLOCK_OPS(iir_avx, avx_blocks<T>())
#undef HALVEX_IIR_BLOCK_OPS

template <typename T>
void iir_1<T>::iir_generic::set_cutoff(double freq) {
  // freq = 0.01 gives b = 0.939 and a = 0.061. Taking a from the rounded b keeps their sum at 1,
  // so a constant input settles at its own value; freq = 0 gives a = 0 and the output holds the
  // state.
  this->b = float(std::exp(freq * -2.0 * 3.141592653589793));
  this->a = 1.0f - this->b;
}

template <typename T>
void iir_1<T>::iir_generic::get_state(T* out) {
  // Copied by component because T may be an array, which cannot be assigned.
  for (int c = 0; c < components<T>; ++c) f(out)[c] = f(&this->state)[c];
}

template <typename T>
void iir_1<T>::iir_generic::reset() {
  for (int c = 0; c < components<T>; ++c) f(&this->state)[c] = 0.0f;
}

// T cannot be deduced from a nested type, so callers name it explicitly.
template <typename T>
typename iir_1<T>::iir** make_iir_1(typename iir_1<T>::iir** out, double freq) {
  using I = iir_1<T>;
  typename I::iir* p;
  // AVX is tested first, since a processor with AVX also has SSE.
  if (cpu_features & cpu_avx) p = new (std::nothrow) typename I::iir_avx;
  else if (cpu_features & cpu_sse) p = new (std::nothrow) typename I::iir_sse;
  else p = new (std::nothrow) typename I::iir_generic;
  *out = p;
  if (p) {
    p->set_cutoff(freq);
    p->reset();
  }
  return out;
}

// The member definitions exist only in this source, so another T would need its own instantiation
// here.
template class iir_1<float>;
template class iir_1<float[2]>;
template iir_1<float>::iir** make_iir_1<float>(iir_1<float>::iir**, double);
template iir_1<float[2]>::iir** make_iir_1<float[2]>(iir_1<float[2]>::iir**, double);
