// Sets flush-to-zero and denormals-are-zero for the lifetime of the guard and restores the
// caller's floating-point mode afterwards. Audio thread, at the start of every audio entry.
#pragma once

#if defined(__SSE__) || defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define KV30_HAVE_MXCSR 1
#endif

namespace kv30 {

class DenormalGuard {
 public:
#if KV30_HAVE_MXCSR
  static constexpr unsigned kFlushToZero = 0x8000;
  static constexpr unsigned kDenormalsAreZero = 0x0040;
  DenormalGuard() noexcept : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | kFlushToZero | kDenormalsAreZero); }
  ~DenormalGuard() { _mm_setcsr(saved_); }
#else
  DenormalGuard() noexcept = default;  // other processors: the 1e-8 offsets keep states normal
#endif
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;

 private:
#if KV30_HAVE_MXCSR
  unsigned saved_;
#endif
};

}  // namespace kv30
