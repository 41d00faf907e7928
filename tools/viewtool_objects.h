// viewtool shot --objects FILE [--dump]: vector objects over the shot's image, from an
// objects file, a layers-and-objects file, a DXF drawing or an image file's annotation
// (viewtool_objects.cpp).
#pragma once

#include <string>

namespace PlatformUI {
class TComponent;
}
namespace IEViews {
class TImagingView;
}

// The shot's view: a vector view when objects are asked for, else an image view.
IEViews::TImagingView* MakeShotView(PlatformUI::TComponent* Owner, bool Objects);

// Reads File into View (made by MakeShotView with Objects): ".iev" objects are added,
// ".all" replaces layers and objects, ".dxf" is fitted to the image (800 x 600 without
// one), any other file is loaded as an image whose annotation gives the objects. NoImage:
// the view had no picture; unless the file brought layers, the objects get a white
// background as large as their extents. Dump prints one line per object. False, with a
// message on standard error, when the file cannot be read.
bool ShotObjects(IEViews::TImagingView* View, const std::string& File, bool Dump, bool NoImage);
