// The four-lane SSE2 path of the string bank: the baseline of every x86 build, the 32-bit one
// included.
#include "engine/string_bank_lanes.h"

#if KV30_STRING_BANK_SSE2
#include "engine/lanes.h"
#include "engine/string_bank_simd.h"

namespace kv30 {

void renderStringBlocksSse2(const StringBankFrame& frame) { renderStringBlocksWith<SseLanes>(frame); }

}  // namespace kv30
#endif
