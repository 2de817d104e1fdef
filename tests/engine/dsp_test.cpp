#include "engine/dsp.h"

#include <gtest/gtest.h>

namespace kv30 {
namespace {

TEST(ResonantLowpass, SetupClampsCoefficient) {
  ResonantLowpass low;
  low.setup(0.0f, 0.5f);
  EXPECT_FLOAT_EQ(low.coefficient, 0.0001f);
  low.setup(2.0f, 0.5f);
  EXPECT_FLOAT_EQ(low.coefficient, 0.9999f);
  EXPECT_FLOAT_EQ(low.feedback, 0.5f + 0.5f / (1.0f - 0.9999f));
}

}  // namespace
}  // namespace kv30
