/*
 * Drives MIDI learn on its own, with no engine behind it: the map that gives a parameter its
 * controller, and the capture that changes an entry. Arming stores a target; the next eligible
 * controller message writes the map, and the same message then goes through the map to the
 * callback. Map and armed flag persist between messages, so the order of the calls matters and
 * each test starts with a new object.
 */
#include "engine/midi_learn.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace kv30 {
namespace {

using Calls = std::vector<std::pair<int, float>>;

// Collects the parameter changes one controller message causes, in the order the callback receives
// them. An empty result means that the message set nothing.
Calls send(MidiLearn& learn, int controller, int value) {
  Calls calls;
  learn.handleController(controller, value, [&](int index, float v) { calls.emplace_back(index, v); });
  return calls;
}

TEST(MidiLearn, DefaultsAndFreshState) {
  MidiLearn learn;
  // Only parameters 0, 5 and 6 start with a controller: 7, 46 and 1. An entry of 0 means none is
  // assigned.
  for (int i = 0; i < kNumParams; ++i) EXPECT_EQ(learn.map.get(i), i == 0 ? 7 : i == 5 ? 46 : i == 6 ? 1 : 0) << i;
  EXPECT_FALSE(learn.learnArmed.load());
  EXPECT_EQ(learn.learnTarget.load(), -1);
  EXPECT_EQ(learn.map.get(-1), kNoController);
  EXPECT_EQ(learn.map.get(16), kNoController);
}

TEST(MidiLearn, MappedControllersSetTheirParameters) {
  struct Case {
    int controller, value;
    Calls calls;
  };
  const Case cases[] = {
      {7, 127, {{0, 0.99999999f}}},
      {7, 0, {{0, 0.0f}}},
      {1, 64, {{6, 0.50393701f}}},
      {46, 127, {{5, 0.99999999f}}},
      {20, 64, {}},  // unmapped
      {0, 64, {}},   // never mapped, even though empty entries hold 0
      {121, 64, {}},
  };
  for (const Case& c : cases) {
    MidiLearn learn;
    const Calls calls = send(learn, c.controller, c.value);
    ASSERT_EQ(calls.size(), c.calls.size()) << "controller " << c.controller;
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].first, c.calls[i].first);
      EXPECT_FLOAT_EQ(calls[i].second, c.calls[i].second);
    }
  }
}

TEST(MidiLearn, ArmedCaptureSkipsReservedControllersAndSetsTheNewParameter) {
  MidiLearn learn;
  learn.arm(9);
  // Reserved controllers neither end the learning nor reach a parameter, so arming must outlast
  // all five.
  for (int reserved : {0, 64, 120, 121, 123}) {
    EXPECT_TRUE(send(learn, reserved, 0).empty());
    EXPECT_TRUE(learn.learnArmed.load()) << reserved;
  }
  // The map is written before the message is passed on, so controller 20 is captured and sets
  // parameter 9 in one go.
  const Calls calls = send(learn, 20, 127);
  EXPECT_FALSE(learn.learnArmed.load());
  EXPECT_EQ(learn.map.get(9), 20);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, 9);
  EXPECT_TRUE(send(learn, 21, 5).empty());  // learning ended with the capture
  EXPECT_EQ(learn.map.get(9), 20);
}

TEST(MidiLearn, OneControllerDrivesSeveralParametersInIndexOrder) {
  MidiLearn learn;
  learn.arm(12);
  send(learn, 20, 0);
  learn.arm(3);
  const Calls calls = send(learn, 20, 127);
  // Parameter 12 was assigned first, yet 3 is called first: the order follows the parameter index,
  // not the time of capture.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].first, 3);
  EXPECT_EQ(calls[1].first, 12);
}

TEST(MidiLearn, CaptureReplacesTheTargetsAssignment) {
  MidiLearn learn;
  learn.arm(0);
  send(learn, 11, 10);
  EXPECT_EQ(learn.map.get(0), 11);
  // Controller 7 drove parameter 0 by default. A parameter holds one controller, so capturing 11
  // leaves 7 without effect.
  EXPECT_TRUE(send(learn, 7, 10).empty());
}

TEST(MidiLearn, TargetOutsideTheMapIsNeverWritten) {
  for (int target : {-1, 16, 1000}) {
    MidiLearn learn;
    // An invalid target still uses up the arming: the next message ends the learning, but all map
    // entries keep their defaults.
    learn.arm(target);
    EXPECT_TRUE(send(learn, 30, 64).empty());
    EXPECT_FALSE(learn.learnArmed.load());
    for (int i = 0; i < kNumParams; ++i) EXPECT_EQ(learn.map.get(i), parameterInfo(i).defaultController);
  }
}

TEST(MidiLearn, CancelAndClear) {
  MidiLearn learn;
  learn.arm(4);
  learn.cancel();
  EXPECT_TRUE(send(learn, 30, 64).empty());
  EXPECT_EQ(learn.map.get(4), 0);
  // Storing kNoController removes an assignment, here the default link from controller 7 to
  // parameter 0.
  learn.map.set(0, kNoController);
  EXPECT_TRUE(send(learn, 7, 64).empty());
}

}  // namespace
}  // namespace kv30
