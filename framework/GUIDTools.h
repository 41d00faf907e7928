// The ordering and creation of GUIDs.
#pragma once

#include "framework/GenericInterfaceListInt.h"
#include "framework/Guid.h"
#include "framework/InterfaceImp.h"

// Compares the GUIDs' 16 bytes (in memory order) as eight unsigned 16-bit little-endian
// words: the low half of the first field first, then its high half, the second and third
// fields, then the trailing bytes in pairs. Answers the difference of the first unequal
// pair of words, 0 when all are equal. So {00000001-...} sorts before {00000100-...}, and
// {00010000-...} before {0000FFFF-...}.
int CompareGUIDs(const TGUID& a, const TGUID& b);

// A new random GUID (version 4, RFC 4122 variant) from the system's random source.
// Answers S_OK, or a failure code (GUID unchanged) when no random bytes were available.
HRESULT NewGUID(TGUID& GUID);

namespace GUIDTools {
// Builds the process-wide comparer; Comparer() does so on first use as well.
void Init();
// The process-wide IComparer<TGUID> over CompareGUIDs, which the GUID lists search with.
const IPtr<IComparer<TGUID>>& Comparer();
}  // namespace GUIDTools
