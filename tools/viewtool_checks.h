// The steps of viewtool steps that look at one piece of the library in the view's company:
// edits inside a selection, the canvas's pens, printing places, layer lenses and grips,
// parameters by name, clipboard bitmaps, colour reduction, wide polygon fills and the
// preview keys (see viewtool_checks.cpp).
#pragma once

#include <string>
#include <vector>

namespace IEViews {
class TImagingView;
}

// Runs step Args (Args[0] the step's name) on View and sets Extra to what it prints after
// the view's description. False when Args[0] is not one of these steps. Throws on a bad
// argument, as the other steps do.
bool ViewCheckStep(IEViews::TImagingView* View, const std::vector<std::string>& Args, std::string& Extra);
