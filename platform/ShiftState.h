// The states of the modifier keys and mouse buttons as the component model names them; the
// drag loop's key states and mouse events both convert to these bits. ssDouble marks the
// second press of a double click.
#pragma once

#include <cstdint>

enum : uint32_t { ssShift = 1, ssAlt = 2, ssCtrl = 4, ssLeft = 8, ssRight = 16, ssMiddle = 32, ssDouble = 64 };
using TShiftState = uint32_t;
