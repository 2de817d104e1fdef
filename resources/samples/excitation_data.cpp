// Placeholder until the generated data is committed.
#include "resources/samples/excitation_data.h"

namespace kv30 {
const float kExcitationSamples[kExcitationSampleCount] = {};
}
