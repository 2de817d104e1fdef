// The eight-lane AVX2 path of the string bank, chosen at run time on x86_64 processors that
// have AVX2. This file alone is compiled for AVX2 (without FMA) and includes nothing with
// inline code shared by other files, so no AVX2 instruction can leak into the other paths.
#include "engine/string_bank_lanes.h"

#if KV30_STRING_BANK_AVX2
#include <immintrin.h>

#include "engine/string_bank_simd.h"

namespace kv30 {
namespace {

// Keeps the compiler from turning a lane store and its reloads into eight lane extracts: the
// cell numbers and values go through memory and come back as plain loads, which run faster
// here (held73 3.6 % less CPU time).
inline void throughMemory(const void* cells, const void* values) {
  asm volatile("" : : "r"(cells), "r"(values) : "memory");
}

struct Avx2Lanes {
  using F = __m256;
  using I = __m256i;
  static constexpr int kWidth = 8;
  static F load(const float* p) { return _mm256_load_ps(p); }
  static void store(float* p, F v) { _mm256_store_ps(p, v); }
  static I loadi(const std::int32_t* p) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(p)); }
  static void storei(std::int32_t* p, I v) { _mm256_store_si256(reinterpret_cast<__m256i*>(p), v); }
  static F set1(float x) { return _mm256_set1_ps(x); }
  static I set1i(int x) { return _mm256_set1_epi32(x); }
  static F add(F a, F b) { return _mm256_add_ps(a, b); }
  static F sub(F a, F b) { return _mm256_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
  static F abs(F a) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), a); }
  static F andnot(F mask, F a) { return _mm256_andnot_ps(mask, a); }
  static F select(F mask, F a, F b) { return _mm256_blendv_ps(b, a, mask); }
  static F cmplt(F a, F b) { return _mm256_cmp_ps(a, b, _CMP_LT_OQ); }
  static F sameBits(F a, F b) {
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(a), _mm256_castps_si256(b)));
  }
  static int movemask(F mask) { return _mm256_movemask_ps(mask); }
  static I asInt(F mask) { return _mm256_castps_si256(mask); }
  static I addi(I a, I b) { return _mm256_add_epi32(a, b); }
  static I subi(I a, I b) { return _mm256_sub_epi32(a, b); }
  static I andi(I a, I b) { return _mm256_and_si256(a, b); }
  static I andnoti(I mask, I a) { return _mm256_andnot_si256(mask, a); }
  static I cmpeqi(I a, I b) { return _mm256_cmpeq_epi32(a, b); }
  static I cmpgti(I a, I b) { return _mm256_cmpgt_epi32(a, b); }
  static I ori(I a, I b) { return _mm256_or_si256(a, b); }
  static int movemaski(I mask) { return _mm256_movemask_ps(_mm256_castsi256_ps(mask)); }
  static I selecti(I mask, I a, I b) { return _mm256_blendv_epi8(b, a, mask); }
  static F cvt(I a) { return _mm256_cvtepi32_ps(a); }
  static I cvtt(F a) { return _mm256_cvttps_epi32(a); }
  static F gather(const float* base, I index) { return _mm256_i32gather_ps(base, index, 4); }
  static void scatter(float* base, I index, F value) {
    alignas(32) std::uint32_t at[8];
    alignas(32) float v[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
    store(v, value);
    throughMemory(at, v);
    for (int lane = 0; lane < 8; ++lane) base[at[lane]] = v[lane];
  }
  // Per lane four neighbouring cells from base[index] on: eight unaligned four-cell loads
  // (cheaper than four gathers here), lanes k and k + 4 paired in one register, then each
  // 128-bit half transposed as four by four.
  static void loadFour(const float* base, I index, F& a, F& b, F& c, F& d) {
    alignas(32) std::uint32_t at[8];  // cell numbers: never negative, so they index unextended
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), index);
    throughMemory(at, nullptr);
    const auto pair = [&](int lane) {
      return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(base + at[lane])),
                                  _mm_loadu_ps(base + at[lane + 4]), 1);
    };
    const F r0 = pair(0), r1 = pair(1), r2 = pair(2), r3 = pair(3);
    const F low01 = _mm256_unpacklo_ps(r0, r1), high01 = _mm256_unpackhi_ps(r0, r1);
    const F low23 = _mm256_unpacklo_ps(r2, r3), high23 = _mm256_unpackhi_ps(r2, r3);
    a = _mm256_shuffle_ps(low01, low23, _MM_SHUFFLE(1, 0, 1, 0));
    b = _mm256_shuffle_ps(low01, low23, _MM_SHUFFLE(3, 2, 3, 2));
    c = _mm256_shuffle_ps(high01, high23, _MM_SHUFFLE(1, 0, 1, 0));
    d = _mm256_shuffle_ps(high01, high23, _MM_SHUFFLE(3, 2, 3, 2));
  }
};

}  // namespace

void renderStringBlocksAvx2(const StringBankFrame& frame) { renderStringBlocksWith<Avx2Lanes>(frame); }

}  // namespace kv30
#endif
