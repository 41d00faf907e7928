// The primary screen's size in pixels. A background worker has no screen: the size comes
// from DN_SCREEN_SIZE as WIDTHxHEIGHT, 1920x1080 when unset or not of that form.
#pragma once

#include <cstdint>

namespace PlatformScreen {
void GetScreenSize(int32_t& Width, int32_t& Height);
}
