// The five options that belong to no program. Values count from 1; out-of-range values read
// from a hand-edited file are kept as they are and each user treats them as documented.
#pragma once

namespace kv30 {

struct GlobalOptions {
  int tuning = 4;       // 1..7 stretch tuning A=437..443 Hz, 8..14 equal temperament; others act as 4
  int dynamics = 2;     // velocity curve: 1 Linear, 2 Natural, 3 Hard, 4 Very Hard (n > 4 continues)
  int woodLevel = 3;    // key-strike noise level 1..5 (-6 dB .. +6 dB)
  int pedalLevel = 3;   // pedal noise level 1..5
  int tremoloMode = 1;  // 2 stereo, anything else mono
};

}  // namespace kv30
