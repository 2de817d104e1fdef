// The signal records are header-only; this unit anchors the engine library.
#include "engine/dsp.h"
