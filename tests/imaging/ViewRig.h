#pragma once
// The view tests' window: a borderless view of W x H at the top-left of a form 40 pixels
// larger, its window made, so that its client area is W x H (less 17 per scroll bar shown).
#include <cstdint>

#include "platform/Controls.h"

namespace viewrig {

template <class TViewClass>
TViewClass* PlaceView(PlatformUI::TForm& Form, int32_t W, int32_t H) {
  Form.SetBounds(0, 0, W + 40, H + 40);
  auto* view = new TViewClass(&Form);
  view->SetBorderStyle(PlatformUI::bsNone);
  view->SetBounds(0, 0, W, H);
  view->SetParent(&Form);
  Form.HandleNeeded();
  return view;
}

}  // namespace viewrig
