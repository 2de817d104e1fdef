// The unison run compiled for AVX2 (without FMA: the same bits as the plain path), chosen at run
// time on x86_64 processors that have it. This file builds nothing but its own copies of the run.
#include "engine/refined_string_run.h"

#if KV30_UNISON_AVX2
namespace kv30 {

const UnisonRuns& unisonRunsAvx2() { return kThisUnitRuns; }
const UnisonPairRuns& unisonPairRunsAvx2() { return kThisUnitPairRuns; }

}  // namespace kv30
#endif
