// Lane operations: the few arithmetic, compare, select and memory operations that the string
// bank's several-at-a-time string step is written over, so that each step is defined once and runs one lane at a time
// (ScalarLanes) or four (SseLanes, every x86 build). Every operation is exact IEEE single precision without fused
// multiply-add, so a step gives the same bits at every width. The eight-lane AVX2 set lives in its own translation unit
// (engine/string_bank_avx2.cpp) so no AVX2 instruction can leak into code that runs everywhere.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) || defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define KV30_LANES_SSE2 1
#endif

namespace kv30 {

// One lane: masks are bools; a closed lane's value is +0, as the vector paths' and-not gives.
struct ScalarLanes {
  using F = float;
  using I = std::int32_t;
  static constexpr int kWidth = 1;
  static F load(const float* p) { return *p; }
  static void store(float* p, F v) { *p = v; }
  static I loadi(const std::int32_t* p) { return *p; }
  static void storei(std::int32_t* p, I v) { *p = v; }
  static F set1(float x) { return x; }
  static I set1i(int x) { return x; }
  static F add(F a, F b) { return a + b; }
  static F sub(F a, F b) { return a - b; }
  static F mul(F a, F b) { return a * b; }
  static F abs(F a) { return std::fabs(a); }
  static F andnot(bool mask, F a) { return mask ? 0.0f : a; }
  static F select(bool mask, F a, F b) { return mask ? a : b; }
  static bool cmplt(F a, F b) { return a < b; }
  static bool sameBits(F a, F b) { return std::memcmp(&a, &b, sizeof a) == 0; }
  static int movemask(bool mask) { return mask ? 1 : 0; }
  static bool asInt(bool mask) { return mask; }
  static I addi(I a, I b) { return a + b; }
  static I subi(I a, I b) { return a - b; }
  static I andi(bool mask, I a) { return mask ? a : 0; }
  static I andnoti(bool mask, I a) { return mask ? 0 : a; }
  static bool cmpeqi(I a, I b) { return a == b; }
  static bool cmpgti(I a, I b) { return a > b; }
  static bool ori(bool a, bool b) { return a || b; }
  static int movemaski(bool mask) { return mask ? 1 : 0; }
  static I selecti(bool mask, I a, I b) { return mask ? a : b; }
  static F cvt(I a) { return static_cast<float>(a); }
  static I cvtt(F a) { return static_cast<I>(a); }
  static F gather(const float* base, I index) { return base[index]; }
  static void scatter(float* base, I index, F value) { base[index] = value; }
  // Four neighbouring cells from base[index] on: a, b, c, d = base[index + 0..3].
  static void loadFour(const float* base, I index, F& a, F& b, F& c, F& d) {
    const float* p = base + index;
    a = p[0];
    b = p[1];
    c = p[2];
    d = p[3];
  }
};

#if KV30_LANES_SSE2
// Keeps the compiler from turning a lane store and its reloads into lane extracts and
// shuffles: the cell numbers and values go through memory and come back as plain loads.
inline void throughMemory(const void* cells, const void* values) {
#if defined(__GNUC__)
  asm volatile("" : : "r"(cells), "r"(values) : "memory");
#else
  (void)cells;
  (void)values;
#endif
}

// Four lanes in SSE2 registers; masks are all-ones or all-zero lanes.
struct SseLanes {
  using F = __m128;
  using I = __m128i;
  static constexpr int kWidth = 4;
  static F load(const float* p) { return _mm_load_ps(p); }
  static void store(float* p, F v) { _mm_store_ps(p, v); }
  static I loadi(const std::int32_t* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
  static void storei(std::int32_t* p, I v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
  static F set1(float x) { return _mm_set1_ps(x); }
  static I set1i(int x) { return _mm_set1_epi32(x); }
  static F add(F a, F b) { return _mm_add_ps(a, b); }
  static F sub(F a, F b) { return _mm_sub_ps(a, b); }
  static F mul(F a, F b) { return _mm_mul_ps(a, b); }
  static F abs(F a) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), a); }
  static F andnot(F mask, F a) { return _mm_andnot_ps(mask, a); }
  static F select(F mask, F a, F b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
  static F cmplt(F a, F b) { return _mm_cmplt_ps(a, b); }
  static F sameBits(F a, F b) { return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(a), _mm_castps_si128(b))); }
  static int movemask(F mask) { return _mm_movemask_ps(mask); }
  static I asInt(F mask) { return _mm_castps_si128(mask); }
  static I addi(I a, I b) { return _mm_add_epi32(a, b); }
  static I subi(I a, I b) { return _mm_sub_epi32(a, b); }
  static I andi(I a, I b) { return _mm_and_si128(a, b); }
  static I andnoti(I mask, I a) { return _mm_andnot_si128(mask, a); }
  static I cmpeqi(I a, I b) { return _mm_cmpeq_epi32(a, b); }
  static I cmpgti(I a, I b) { return _mm_cmpgt_epi32(a, b); }
  static I ori(I a, I b) { return _mm_or_si128(a, b); }
  static int movemaski(I mask) { return _mm_movemask_ps(_mm_castsi128_ps(mask)); }
  static I selecti(I mask, I a, I b) { return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b)); }
  static F cvt(I a) { return _mm_cvtepi32_ps(a); }
  static I cvtt(F a) { return _mm_cvttps_epi32(a); }
  static F gather(const float* base, I index) {
    alignas(16) std::uint32_t at[4];  // cell numbers: never negative, so they index unextended
    _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
    throughMemory(at, nullptr);
    return _mm_setr_ps(base[at[0]], base[at[1]], base[at[2]], base[at[3]]);
  }
  static void scatter(float* base, I index, F value) {
    alignas(16) std::uint32_t at[4];
    alignas(16) float v[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
    store(v, value);
    throughMemory(at, v);
    for (int lane = 0; lane < 4; ++lane) base[at[lane]] = v[lane];
  }
  // Per lane four neighbouring cells from base[index] on, as one unaligned load each, turned
  // into one vector per tap.
  static void loadFour(const float* base, I index, F& a, F& b, F& c, F& d) {
    alignas(16) std::uint32_t at[4];  // cell numbers: never negative, so they index unextended
    _mm_store_si128(reinterpret_cast<__m128i*>(at), index);
    throughMemory(at, nullptr);
    a = _mm_loadu_ps(base + at[0]);
    b = _mm_loadu_ps(base + at[1]);
    c = _mm_loadu_ps(base + at[2]);
    d = _mm_loadu_ps(base + at[3]);
    _MM_TRANSPOSE4_PS(a, b, c, d);
  }
};

#endif

}  // namespace kv30
