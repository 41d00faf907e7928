// Rounding of the tone and enhancement filters: halves to even (IERound), saturated to the
// 32-bit range.
#pragma once

#include <algorithm>
#include <cstdint>

#include "imaging/core/util/IEUtils.h"

inline int32_t RoundI(double v) { return int32_t(std::clamp<int64_t>(IERound(v), INT32_MIN, INT32_MAX)); }
