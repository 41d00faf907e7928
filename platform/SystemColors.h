// The desktop platform's system colours (a colour value with the high byte 0xFF names one by
// its low byte), resolved from the platform's default colour scheme: there is no desktop
// session to ask.
#pragma once

#include <cstdint>

#include "platform/ColorValue.h"

namespace Platform {

// The plain colour ($00BBGGRR) of system colour Index; black for an index beyond the table.
TColor SystemColor(uint32_t Index);
// Value itself when it is a plain colour, else the system colour of its low byte.
TColor ColorToRGB(TColor Value);

}  // namespace Platform
