// The LV2 face against a host that breaks its word: state values of the wrong type or size, a
// store that refuses the value, missing functions, and messages whose sizes reach past the
// sequence or the object that holds them.
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "faces/hostile_instances.h"
#include "plugin/instance.h"

namespace kv30::faces {
namespace {

// A state that differs from the defaults in an option and the program's name.
const std::string kChangedState = "Tuning=2\nProgram=Changed\n";

TEST(Lv2HostileState, ValuesOfTheWrongTypeOrSizeLoadNothing) {
  const LV2_URID string = Lv2TestInstance::urid(LV2_ATOM__String);
  std::string huge = kChangedState;
  huge.resize(PluginInstance::kMaxStateBytes + 1, '\n');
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

// A sequence with one patch:Set of Tuning to 2 at frame 0, in an allocation of exactly its
// size. `cut` shortens one size field by that many bytes: the sequence's or the object's.
struct TuningMessage {
  enum class Cut { None, Sequence, Object };
  std::unique_ptr<std::uint8_t, decltype(&std::free)> bytes{nullptr, std::free};
  LV2_Atom_Sequence* sequence = nullptr;

  TuningMessage(Lv2TestInstance& instance, Cut cut, uint32_t by) {
    alignas(8) std::uint8_t scratch[256] = {};
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, instance.map());
    lv2_atom_forge_set_buffer(&forge, scratch, sizeof scratch);
    LV2_Atom_Forge_Frame sequenceFrame, objectFrame;
    lv2_atom_forge_sequence_head(&forge, &sequenceFrame, 0);
    lv2_atom_forge_frame_time(&forge, 0);
    auto* object = reinterpret_cast<LV2_Atom*>(
        lv2_atom_forge_object(&forge, &objectFrame, 0, Lv2TestInstance::urid(LV2_PATCH__Set)));
    lv2_atom_forge_key(&forge, Lv2TestInstance::urid(LV2_PATCH__property));
    lv2_atom_forge_urid(&forge, Lv2TestInstance::urid(lv2::optionUri(optionInfo(OptionId::Tuning)).c_str()));
    lv2_atom_forge_key(&forge, Lv2TestInstance::urid(LV2_PATCH__value));
    lv2_atom_forge_int(&forge, 2);
    lv2_atom_forge_pop(&forge, &objectFrame);
    lv2_atom_forge_pop(&forge, &sequenceFrame);
    auto* built = reinterpret_cast<LV2_Atom_Sequence*>(scratch);
    if (cut == Cut::Sequence) built->atom.size -= by;
    if (cut == Cut::Object) object->size -= by;
    const std::size_t size = sizeof(LV2_Atom) + built->atom.size;
    bytes.reset(static_cast<std::uint8_t*>(std::malloc(size)));
    std::memcpy(bytes.get(), scratch, size);
    sequence = reinterpret_cast<LV2_Atom_Sequence*>(bytes.get());
  }
};

// A message reaching past its sequence, or a property past its object, is passed over: the
// bytes beyond belong to someone else, even when they happen to complete the message.
TEST(Lv2HostileMessages, SizesReachingPastTheirHolderArePassedOver) {
  using Cut = TuningMessage::Cut;
  const struct {
    const char* what;
    Cut cut;
    uint32_t by;
    bool acts;
  } cases[] = {
      {"whole", Cut::None, 0, true},
      {"the sequence ends inside the value", Cut::Sequence, 4, false},
      {"the sequence ends inside the event's header", Cut::Sequence, 40, false},
      {"the object ends inside its last property's value", Cut::Object, 8, false},
      {"the object ends inside its last property's header", Cut::Object, 12, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Lv2TestInstance instance;
    const bool defaultIsTwo = optionInfo(OptionId::Tuning).defaultValue == 2;
    ASSERT_FALSE(defaultIsTwo);
    TuningMessage message(instance, c.cut, c.by);
    instance.run(message.sequence, 64);
    EXPECT_EQ(instance.saved().find("Tuning=2\n") != std::string::npos, c.acts);
  }
}

}  // namespace
}  // namespace kv30::faces
