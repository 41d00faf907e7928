// The user's temporary folder.
#pragma once

#include <string>

namespace PlatformFolders {

// $TMPDIR when it is set and not empty, else /tmp; always with a trailing "/".
std::string TempFolder();

}  // namespace PlatformFolders
