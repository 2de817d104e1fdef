// The LV2 fuzz targets' host: a URID map whose first numbers are fixed (kFixedUris, in that
// order from 1; make_seeds.py writes its messages with the same numbers), and one instance of
// the first instrument with its options kept in itself.
#pragma once

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <string>
#include <vector>

#include "engine/global_options.h"
#include "engine/parameters.h"
#include "fuzz/face_fuzzing.h"
#include "lv2/lv2_ports.h"
#include "plugin/vendor_requests.h"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace kv30::fuzzing {

// 1 .. 16, then the five options' keys (17 .. 21) and the parameters' (22 .. 37) in row order.
inline const std::vector<std::string>& fixedUris() {
  // Built once, on the first call. A URI's number is its position plus one, so inserting or moving
  // an entry renumbers all that follow and changes what the seed messages mean.
  static const std::vector<std::string> uris = [] {
    std::vector<std::string> all = {LV2_ATOM__Sequence, LV2_ATOM__Object, LV2_ATOM__Blank,         LV2_ATOM__URID,
                                    LV2_ATOM__Int,      LV2_ATOM__Long,   LV2_ATOM__Float,         LV2_ATOM__Double,
                                    LV2_ATOM__String,   LV2_ATOM__Chunk,  LV2_ATOM__eventTransfer, LV2_MIDI__MidiEvent,
                                    LV2_PATCH__Set,     LV2_PATCH__Get,   LV2_PATCH__property,     LV2_PATCH__value};
    for (const OptionInfo& row : kOptions) all.push_back(lv2::optionUri(row));
    for (int i = 0; i < kNumParams; ++i) all.push_back(lv2::parameterUri(i));
    return all;
  }();
  return uris;
}

// Answers the URI's position plus one, since 0 is LV2's mark for no URID: LV2_ATOM__Sequence gives
// 1, LV2_PATCH__value 16. An unknown URI is appended and gets the new length, so the first one
// after the 37 fixed ones becomes 38 and keeps that number for the rest of the process. The handle
// is ignored, so callers may pass nullptr.
inline LV2_URID mapUri(LV2_URID_Map_Handle, const char* uri) {
  static std::vector<std::string> uris = fixedUris();
  for (std::size_t i = 0; i < uris.size(); ++i)
    if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
  uris.emplace_back(uri);
  return static_cast<LV2_URID>(uris.size());
}

// Holds pointers into itself: the features point at its own map and schedule, and the schedule
// carries this as its handle. It must stay at the address where it was constructed; a copy would
// still queue its jobs in the first one.
struct Lv2Host {
  LV2_URID_Map map{nullptr, mapUri};
  LV2_Feature mapFeature{LV2_URID__map, &map};
  // The worker's jobs, carried out after each run (workAfterRun).
  std::vector<std::vector<char>> jobs;
  // Only queues a copy of the job, since the plugin's bytes need not outlive the call.
  LV2_Worker_Schedule schedule{this, [](LV2_Worker_Schedule_Handle self, uint32_t size, const void* data) {
                                 const char* bytes = static_cast<const char*>(data);
                                 static_cast<Lv2Host*>(self)->jobs.emplace_back(bytes, bytes + size);
                                 return LV2_WORKER_SUCCESS;
                               }};
  LV2_Feature workerFeature{LV2_WORKER__schedule, &schedule};
  const LV2_Feature* features[3] = {&mapFeature, &workerFeature, nullptr};
  const LV2_Descriptor* descriptor = nullptr;
  LV2_Handle handle = nullptr;
  const LV2_State_Interface* state = nullptr;
  const LV2_Worker_Interface* worker = nullptr;

  Lv2Host() {
    keepOptionsOutOfFiles();
    descriptor = lv2_descriptor(0);
    handle = descriptor->instantiate(descriptor, 48000.0, "", features);
    check(handle != nullptr);
    const auto* options =
        static_cast<const InstanceOptionsExtension*>(descriptor->extension_data(kInstanceOptionsExtension));
    // The extension addresses an option by its id plus one. Setting each row to its default gives
    // a known start.
    for (const OptionInfo& row : kOptions) options->set(handle, static_cast<int>(row.id) + 1, row.defaultValue);
    state = static_cast<const LV2_State_Interface*>(descriptor->extension_data(LV2_STATE__interface));
    worker = static_cast<const LV2_Worker_Interface*>(descriptor->extension_data(LV2_WORKER__interface));
  }

  // Plays the worker thread's part on the calling thread, after run has returned. The queued jobs
  // are worked first and their answers collected, then the answers are handed back in the same
  // order.
  void workAfterRun() {
    std::vector<std::vector<char>> answers;
    const auto respond = [](LV2_Worker_Respond_Handle self, uint32_t size, const void* data) {
      const char* bytes = static_cast<const char*>(data);
      static_cast<std::vector<std::vector<char>>*>(self)->emplace_back(bytes, bytes + size);
      return LV2_WORKER_SUCCESS;
    };
    for (const std::vector<char>& job : jobs)
      worker->work(handle, respond, &answers, static_cast<uint32_t>(job.size()), job.data());
    // Emptied before the answers go back, so a job scheduled from work_response stays queued for
    // the next call.
    jobs.clear();
    for (const std::vector<char>& answer : answers)
      worker->work_response(handle, static_cast<uint32_t>(answer.size()), answer.data());
  }

  // The state text the instance saves.
  std::string saved() const {
    std::string text;
    // Keeps only the value's bytes and ignores key, type and flags; a later value would replace an
    // earlier one.
    const auto store = [](LV2_State_Handle self, uint32_t, const void* value, size_t size, uint32_t,
                          uint32_t) -> LV2_State_Status {
      static_cast<std::string*>(self)->assign(static_cast<const char*>(value), size);
      return LV2_STATE_SUCCESS;
    };
    check(state->save(handle, store, &text, 0, nullptr) == LV2_STATE_SUCCESS);
    return text;
  }
};

}  // namespace kv30::fuzzing
