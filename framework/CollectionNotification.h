// What a generic collection reports about an item: it entered, left (the collection lets
// it go as it lets removed items go) or was taken out and handed to the caller. One type
// for every collection of the framework, so a tree and a cache can be used side by side.
#pragma once

#include <cstdint>

enum class TCollectionNotification : uint8_t { cnAdded = 0, cnRemoved = 1, cnExtracted = 2 };
