// One render of kv30-render: one MIDI file through one plug-in instance into one audio file.
// Several jobs may run at once on threads of their own, each with its own instance.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/host.h"
#include "render/command_line.h"

namespace kv30::render {

// The sample at which an event at `seconds` acts (rounded to the nearest sample).
std::int64_t frameOf(double seconds, int sampleRate);

// "4 notes outside keys 28..100 (E1..E7) were not played" for `count` such notes; "" for none.
std::string notesOutsideKeysNote(std::int64_t count);

struct JobResult {
  std::string input;
  std::string output;
  std::string error;                  // empty when the file was written
  double seconds = 0.0;               // rendered length
  double tailSeconds = 0.0;           // of which after the piece
  bool tailCutShort = false;          // --tail ended the render while still sounding
  float peak = 0.0f;                  // of the written samples (after any normalising gain)
  double loudnessLufs = 0.0;          // integrated, of the written samples; -inf when silent
  std::int64_t clippedSamples = 0;    // beyond 0 dBFS: clipped in a fixed-point file
  float gain = 1.0f;                  // applied by --normalize-*
  std::string levelNote;              // why --normalize-* applied no gain; empty when it did
  std::int64_t notesOutsideKeys = 0;  // note-ons the instrument has no key for (not played)
  double wallSeconds = 0.0;
  bool ok() const { return error.empty(); }
};

// Called now and then from the job's thread with the frames rendered and whether in the tail.
using JobProgress = std::function<void(std::int64_t frames, double pieceSeconds, bool inTail)>;

// Renders `input` to `output` with the command's settings through a new instance of `module`.
// `slot` (0..63) is the job's place among those running at once (for interrupt cleanup).
JobResult renderFile(const host::Module& module, const RenderCommand& command, const std::string& input,
                     const std::string& output, int slot, const JobProgress& progress = {});

// True when both paths name the same existing file (same device and inode).
bool sameFile(const std::string& a, const std::string& b);

}  // namespace kv30::render
