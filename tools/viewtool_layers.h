// viewtool shot --layers FILE / --flatten: the view's layers from a layers file, merged
// into one when asked (viewtool_layers.cpp).
#pragma once

#include <string>

namespace IEViews {
class TImagingView;
}

// LayersFile (unless empty) replaces the view's layers; Flatten merges them all into one.
// False, with a message on standard error, when the file cannot be read.
bool ShotLayers(IEViews::TImagingView* View, const std::string& LayersFile, bool Flatten);
