// viewtool shot PHOTO OUT.png [options]: the image view's frame of a picture (viewtool_shot.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace PlatformUI {
class TForm;
}
namespace IEViews {
class TImagingView;
}

// The form of a shot, W x H and named "form", and the borderless view "view" filling it
// (owned by the form); without ScrollBars the view shows none; with Objects it is a vector
// view. The form's window is made.
IEViews::TImagingView* PlaceShotView(PlatformUI::TForm& Form, int32_t W, int32_t H, bool ScrollBars,
                                     bool Objects = false);

// Args: the photo, the output file, then the options. Exit code as the tool's.
int ViewShot(const std::vector<std::string>& Args,
             bool (*WritePNG)(const std::string&, const std::vector<uint32_t>&, int32_t, int32_t));
