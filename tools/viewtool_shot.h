// viewtool shot PHOTO OUT.png [options]: the image view's frame of a picture (viewtool_shot.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Args: the photo, the output file, then the options. Exit code as the tool's.
int ViewShot(const std::vector<std::string>& Args,
             bool (*WritePNG)(const std::string&, const std::vector<uint32_t>&, int32_t, int32_t));
