// The LV2 face's instance record, shared by the plug-in (lv2_plugin.cpp) and its UI
// (lv2_ui.cpp), which talks to it through ports and messages and reaches the record itself
// (instance-access, where the host offers it) only for MIDI learn.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "lv2/lv2_messages.h"
#include "lv2/lv2_ports.h"
#include "plugin/instance.h"

namespace kv30::lv2 {

struct Lv2Instance {
  std::unique_ptr<PluginInstance> face;
  LV2_URID_Map map{};
  LV2_URID midiEvent = 0;
  LV2_URID atomString = 0;
  LV2_URID optionsKey = 0;
  double sampleRate = 48000.0;
  int maxBlock = 4096;
  MessageUrids urids;
  const LV2_Worker_Schedule* schedule = nullptr;  // null: the options are stored at the next main-thread call
  const LV2_Atom_Sequence* controlIn = nullptr;   // MIDI and messages
  LV2_Atom_Sequence* notify = nullptr;            // the reports to the UI
  float* left = nullptr;
  float* right = nullptr;
  const float* controls[kNumParams] = {};
  const float* freeWheel = nullptr;   // null or 0: real time
  float lastValues[kNumParams] = {};  // audio thread: the port values already handed over
  // Audio thread: the option values last reported on notify (none yet: every option goes out in
  // the first run), the options a patch:Get asked for, and the forge that writes the reports.
  int reportedOptions[kOptionCount] = {INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN};
  std::uint32_t askedOptions = 0;
  LV2_Atom_Forge forge{};
  // Audio thread: tunings sent to the worker to have Refined's strings designed there, and the
  // latest it answered once none is left (0: none), to act at the next run's first frame,
  // unless a tuning acted at its frame after the last one was sent (free-wheeling).
  int tuningsAtWorker = 0;
  std::int32_t tuningDesigned = 0;
  bool tuningsAtWorkerSuperseded = false;
};

// The data of the host's feature `uri`, or null when the host does not offer it.
inline const void* findFeature(const LV2_Feature* const* features, const char* uri) {
  for (int i = 0; features != nullptr && features[i] != nullptr; ++i)
    if (std::strcmp(features[i]->URI, uri) == 0) return features[i]->data;
  return nullptr;
}

}  // namespace kv30::lv2
