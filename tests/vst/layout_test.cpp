// Records the host reads byte by byte: values written through the fields must land at the
// ABI's offsets for this build's pointer size (the static_asserts pin the offsets; this
// checks the encoding of the values that travel in them).
#include "vst/aeffect.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vst {
namespace {

TEST(Layout, FourCharCodeHasTheFirstCharacterInTheTopByte) {
  EXPECT_EQ(fourCharCode('V', 's', 't', 'P'), 0x56737450);
  EXPECT_EQ(fourCharCode('Q', 'K', 'V', '3'), 0x514B5633);
  EXPECT_EQ(fourCharCode('\xff', 0, 0, 1), static_cast<VstInt32>(0xFF000001u));
}

TEST(Layout, MidiEventBytesSitWhereHostsPutThem) {
  unsigned char raw[32] = {};
  const VstInt32 header[] = {kVstMidiType, 32, 17, 0};
  std::memcpy(raw, header, sizeof(header));
  raw[24] = 0x90;  // status
  raw[25] = 60;    // key
  raw[26] = 100;   // velocity
  VstMidiEvent event;
  std::memcpy(&event, raw, sizeof(event));
  EXPECT_EQ(event.type, kVstMidiType);
  EXPECT_EQ(event.byteSize, 32);
  EXPECT_EQ(event.deltaFrames, 17);
  EXPECT_EQ(static_cast<unsigned char>(event.midiData[0]), 0x90);
  EXPECT_EQ(event.midiData[1], 60);
  EXPECT_EQ(event.midiData[2], 100);
}

TEST(Layout, EventListPointersFollowTheCountAndReserved) {
  VstMidiEvent first{};
  VstMidiEvent second{};
  VstEvents list{};
  list.numEvents = 2;
  list.events[0] = reinterpret_cast<VstEvent*>(&first);
  list.events[1] = reinterpret_cast<VstEvent*>(&second);
  unsigned char raw[sizeof(VstEvents)];
  std::memcpy(raw, &list, sizeof(list));
  void* stored = nullptr;
  std::memcpy(&stored, raw + 2 * sizeof(void*), sizeof(void*));
  EXPECT_EQ(stored, &first);
}

TEST(Layout, PinAndRectFieldOffsets) {
  EXPECT_EQ(offsetof(VstPinProperties, flags), 64u);
  EXPECT_EQ(offsetof(VstPinProperties, arrangementType), 68u);
  EXPECT_EQ(offsetof(VstPinProperties, shortLabel), 72u);
  EXPECT_EQ(offsetof(ERect, left), 2u);
  EXPECT_EQ(offsetof(ERect, right), 6u);
}

}  // namespace
}  // namespace vst
