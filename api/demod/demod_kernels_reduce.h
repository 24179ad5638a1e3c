// Lane reductions of the vector magnitude_minmax forms, compiled into each form's own
// translation unit (internal linkage, intrinsics only).
#pragma once
#include <xmmintrin.h>

namespace {

inline float horizontal_min(__m128 v) {
  v = _mm_min_ps(v, _mm_movehl_ps(v, v));
  return _mm_cvtss_f32(_mm_min_ss(v, _mm_shuffle_ps(v, v, 1)));
}

inline float horizontal_max(__m128 v) {
  v = _mm_max_ps(v, _mm_movehl_ps(v, v));
  return _mm_cvtss_f32(_mm_max_ss(v, _mm_shuffle_ps(v, v, 1)));
}

}  // namespace
