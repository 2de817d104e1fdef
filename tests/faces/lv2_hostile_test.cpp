// The LV2 face's state against a host that breaks its word: values of the wrong type or size,
// a store that refuses the value, missing functions.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <string>

#include "faces/hostile_instances.h"
#include "plugin/face_bridge.h"

namespace kv30::faces {
namespace {

// A state that differs from the defaults in an option and the program's name.
const std::string kChangedState = "Tuning=2\nProgram=Changed\n";

TEST(Lv2HostileState, ValuesOfTheWrongTypeOrSizeLoadNothing) {
  const LV2_URID string = Lv2TestInstance::urid(LV2_ATOM__String);
  std::string huge = kChangedState;
  huge.resize(FacePlugin::kMaxStateBytes + 1, '\n');
  const std::string nulInside = kChangedState + std::string(1, '\0') + "Tuning=3\n";
  const struct {
    const char* what;
    Lv2TestInstance::Value value;
    LV2_State_Status status;
  } cases[] = {
      {"an Int",
       {kChangedState.c_str(), kChangedState.size() + 1, Lv2TestInstance::urid(LV2_ATOM__Int)},
       LV2_STATE_ERR_BAD_TYPE},
      {"no type", {kChangedState.c_str(), kChangedState.size() + 1, 0}, LV2_STATE_ERR_BAD_TYPE},
      {"no bytes", {kChangedState.c_str(), 0, string}, LV2_STATE_ERR_UNKNOWN},
      {"a String without its closing NUL",
       {kChangedState.c_str(), kChangedState.size(), string},
       LV2_STATE_ERR_UNKNOWN},
      {"a String that ends before its size", {nulInside.c_str(), nulInside.size() + 1, string}, LV2_STATE_ERR_UNKNOWN},
      {"larger than any state", {huge.c_str(), huge.size() + 1, string}, LV2_STATE_ERR_UNKNOWN},
      {"nothing stored under the key", {nullptr, 0, 0}, LV2_STATE_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lv2TestInstance instance;
    const std::string before = instance.saved();
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(instance.restore(c.value), c.status);
    EXPECT_EQ(instance.saved(), before) << "nothing of a refused value is loaded";
  }
  Lv2TestInstance honest;
  EXPECT_EQ(honest.load(kChangedState), LV2_STATE_SUCCESS);
  EXPECT_NE(honest.saved().find("Tuning=2\n"), std::string::npos);
  EXPECT_NE(honest.saved().find("Program=Changed\n"), std::string::npos);
  EXPECT_EQ(honest.load("nothing of ours"), LV2_STATE_ERR_UNKNOWN);
}

TEST(Lv2HostileState, MissingFunctionsAndARefusingStoreFail) {
  Lv2TestInstance instance;
  EXPECT_EQ(instance.state()->restore(instance.handle(), nullptr, nullptr, 0, nullptr), LV2_STATE_ERR_UNKNOWN);
  EXPECT_EQ(instance.state()->save(instance.handle(), nullptr, nullptr, 0, nullptr), LV2_STATE_ERR_UNKNOWN);
  const auto refuse = [](LV2_State_Handle, uint32_t, const void*, size_t, uint32_t, uint32_t) -> LV2_State_Status {
    return LV2_STATE_ERR_NO_SPACE;
  };
  EXPECT_EQ(instance.state()->save(instance.handle(), refuse, nullptr, 0, nullptr), LV2_STATE_ERR_NO_SPACE);
}

}  // namespace
}  // namespace kv30::faces
