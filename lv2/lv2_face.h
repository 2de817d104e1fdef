// The LV2 face's instance record, shared by the plug-in (lv2_plugin.cpp) and its UI
// (lv2_ui.cpp), which reaches the same instance through instance-access.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <memory>
#include <string>

#include "lv2/lv2_ports.h"
#include "plugin/face_bridge.h"

namespace kv30::lv2 {

struct Lv2Instance {
  std::unique_ptr<FacePlugin> face;
  LV2_URID_Map map{};
  LV2_URID midiEvent = 0;
  LV2_URID atomString = 0;
  LV2_URID optionsKey = 0;
  double sampleRate = 48000.0;
  int maxBlock = 4096;
  const LV2_Atom_Sequence* midiIn = nullptr;
  float* left = nullptr;
  float* right = nullptr;
  const float* controls[kNumParams] = {};
  float lastValues[kNumParams] = {};  // audio thread: the port values already handed over
};

// The data of the host's feature `uri`, or null when the host does not offer it.
inline const void* findFeature(const LV2_Feature* const* features, const char* uri) {
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i)
    if (std::strcmp(features[i]->URI, uri) == 0) return features[i]->data;
  return nullptr;
}

}  // namespace kv30::lv2
