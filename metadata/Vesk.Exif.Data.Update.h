// Runs Fn inside BeginUpdate/EndUpdate of an EXIF data object, so the object's change
// notification fires once for the whole edit, and the update count is balanced again when
// Fn throws.
#pragma once

#include <utility>

template <class TData, class F>
void InUpdate(TData& Data, F&& Fn) {
  Data.BeginUpdate();
  try {
    std::forward<F>(Fn)();
  } catch (...) {
    Data.EndUpdate();
    throw;
  }
  Data.EndUpdate();
}
