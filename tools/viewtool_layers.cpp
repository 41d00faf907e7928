// viewtool shot --layers FILE / --flatten: a layers file shown in the view, or flattened.
#include "tools/viewtool_layers.h"

#include <iostream>

#include "framework/SysUtils.h"
#include "imaging/view/imagingview.h"

bool ShotLayers(IEViews::TImagingView* View, const std::string& LayersFile, bool Flatten) {
  try {
    if (!LayersFile.empty() && !View->LayersLoadFromFile(LayersFile)) {
      std::cerr << "viewtool shot: " << LayersFile << " is no layers file\n";
      return false;
    }
  } catch (const Exception& e) {
    std::cerr << "viewtool shot: " << LayersFile << ": " << e.what() << "\n";
    return false;
  }
  if (Flatten) View->LayersMergeAll();
  return true;
}
