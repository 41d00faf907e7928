// The desktop platform's colour value, shared by the raster and image libraries:
// $00BBGGRR with red in the lowest byte; a negative value names a system colour whose
// index is its low byte.
#pragma once

#include <cstdint>

using TColor = int32_t;
