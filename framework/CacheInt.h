// The generic cache's interfaces: a size-bounded table of named items with per-item
// validity, a periodic sweep of invalid items and least-recently-used eviction.
#pragma once

#include <cstdint>
#include <string>

#include "framework/InterfaceImp.h"

class TBaseCacheItem;

struct IBaseCacheItem : virtual IInterface {
  PWK_INTERFACE(IInterface, "{B13DCF95-B994-40BC-9897-7FB382B6C80B}");
  // The implementing object.
  virtual TBaseCacheItem* GetItem() = 0;
};

// Sizes are bytes; intervals are milliseconds.
struct IBaseCache : virtual IInterface {
  PWK_INTERFACE(IInterface, "{280B8579-CB9E-4483-8403-7243B89C5649}");
  // 0 (or less): no limit.
  virtual int64_t GetMaxSize() = 0;
  // Evicts at once when the cache is now too large.
  virtual void SetMaxSize(int64_t Value) = 0;
  virtual bool GetAllowItemsGreaterThanMaxSize() = 0;
  virtual void SetAllowItemsGreaterThanMaxSize(bool Value) = 0;
  // The time between two periodic sweeps of invalid items.
  virtual uint32_t IBaseCache_GetFreeInterval() = 0;
  virtual void IBaseCache_SetFreeInterval(uint32_t i) = 0;
  // Also counts as a use of the item.
  virtual bool HasCacheItem(const std::string& Name) = 0;
  // The periodic sweep: removes invalid items when the interval has passed.
  virtual void FreeInvalidItems() = 0;
  // Removes invalid items now.
  virtual void ForceFreeInvalidItems() = 0;
  // Evicts, least recently used first, until the cache fits its maximum.
  virtual void CheckSize() = 0;
  // The booked size of all items.
  virtual int64_t CacheSize() = 0;
  virtual void Clear() = 0;
};
