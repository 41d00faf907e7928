/*
 * Keeps the texts of the user interface in memory and looks them up by language and word id. One
 * table, built on first use and guarded by its own mutex, holds both languages one after the other
 * in a flat vector. IEDefsInitialize empties it and copies the built-in English list into the
 * English half through SetWordTableEntry, the same way other code can store texts. IEGetWord reads
 * from it and returns empty strings for English until that loading has run. The character set and
 * code page records stand apart in a constant array that needs no lock.
 */
#include "imaging/core/startup/IEDefs.h"

#include <mutex>
#include <iterator>
#include <utility>
#include <vector>

namespace {

// Holds the words together with the mutex that guards them. IEGetWord, SetWordTableEntry and
// IEDefsFinalize take Lock before they touch Words, and new code that reads or writes the vector
// must do the same.
struct TWordTable {
  std::mutex Lock;
  // Row-major layout: language times IEWordCount plus id, 2 x 431 = 862 strings. The size is fixed
  // here and nothing resizes the vector later, which is why a range check on language and id is
  // enough before indexing.
  std::vector<std::string> Words = std::vector<std::string>(IEMsgLanguageCount * IEWordCount);
};

TWordTable& Table() {
  // A function-local static is built on the first call, and the language makes that step
  // thread-safe. A call from another unit's static initializer therefore finds a constructed
  // table, which a global at namespace scope would not guarantee.
  static TWordTable table;
  return table;
}

// The English vocabulary, word ids 0 to 430 in order, group by group.
const char* const EnglishWords[] = {
    // 0-6: preview dialog frame
    "Preview", "Original", "Result", "OK", "Cancel", "Lock preview", "Copy Result to Original",
    // 7-36: colour adjustment and filter pages
    "Contrast", "Brightness", "Hue", "Filter values", "Histogram", "Lens", "Refraction", "Saturation",
    "Value", "Luminosity", "Red", "Green", "Blue", "Divisor", "Bias", "Load...", "Save...", "Equalize",
    "Threshold", "Gamma", "Sharpen", "Blur", "Emboss", "Edges", "Noise", "Median", "Smooth", "Colors",
    "Default", "Reset",
    // 37-66: saving parameters
    "Parameters Preview", "Quality", "DCT method", "Compression", "Page name", "Transparent color",
    "Delay time", "Smoothing", "Progressive", "Optimal Huffman", "Original size", "Compressed size",
    "Color depth", "Photometric", "Interlaced", "Background color", "Image description", "Document name",
    "Horizontal position", "Vertical position", "Filter", "Big endian", "Predictor", "Orientation",
    "Image index", "Transparent", "Wait for user input", "Disposal method", "Resolution", "Preview size",
    // 67-90: effect pages
    "Wave", "Amplitude", "User filter", "Morphing filters", "Bump map", "Wavelength", "Phase", "Reflective",
    "Window size", "Maximum", "Minimum", "Opening", "Closing", "Left", "Top", "Light position", "Light color",
    "Bump height", "Effects", "Rotation", "Angle", "Strength", "Horizontal", "Vertical",
    // 91-122: printing
    "Print", "Margins", "inches", "Fit to page", "Gamma correction", "Print Setup", "Left margin",
    "Top margin", "Right margin", "Bottom margin", "Position", "Size", "Normal", "Stretch to page",
    "Center on page", "Top left", "Top center", "Top right", "Center left", "Center right", "Bottom left",
    "Bottom center", "Bottom right", "Width (inches)", "Height (inches)", "Specified size", "Printer",
    "Copies", "Print preview", "centimeters", "Print all pages", "Print selected",
    // 123-132: file dialogs
    "Rate", "All graphics", "Video for Windows", "All Common Graphic Files", "All Files", "Open", "Save As",
    "File name", "File type", "Frame rate",
    // 133-150: colour spaces and units
    "HSV", "HSL", "RGB", "pixels", "frames", "dpi", "KB", "CMYK", "CIELab", "YCbCr", "Gray", "bytes", "MB",
    "millimeters", "points", "percent", "seconds", "ms",
    // 151-158: acquisition and pages
    "Select Acquire Device", "Page %d of %d", "%d pages", "Thumbnails", "Acquire...", "Scanner", "Camera",
    "Page",
    // 159-248: viewer command captions
    "Add Layer", "Crop to Selection", "Rotate Left", "Zoom to Selection", "Zoom", "Remove Layer",
    "Merge Layers", "Merge All Layers", "Move Layer Up", "Move Layer Down", "Bring Layer to Front",
    "Send Layer to Back", "Layer Properties", "Rotate Right", "Rotate 180", "Flip Horizontal",
    "Flip Vertical", "Custom Rotate", "Resize", "Resample", "Crop", "Auto Crop", "Select All", "Select None",
    "Invert Selection", "Rectangle Selection", "Ellipse Selection", "Polygon Selection", "Lasso Selection",
    "Magic Wand", "Zoom In", "Zoom Out", "Actual Size", "Fit to Window", "Fit Width", "Fit Height", "Pan",
    "Scroll", "Undo", "Redo", "Cut", "Copy", "Paste", "Paste as Layer", "Delete", "Clear", "Open...", "Save",
    "Save As...", "Print...", "Properties", "Image Information", "Add Line", "Add Box", "Add Ellipse",
    "Add Text", "Add Memo", "Add Ruler", "Add Angle", "Add Polyline", "Add Polygon", "Add Bitmap",
    "Select Objects", "Delete Objects", "Bring Object to Front", "Send Object to Back", "Group Objects",
    "Ungroup Objects", "Edit Text", "Red Eye Removal", "Auto Enhance", "Auto Level", "Auto Contrast",
    "Adjust Colors", "Grayscale", "Negative", "Sepia", "Sharpen", "Blur", "Soft Shadow", "Add Border",
    "Color Picker", "Fill", "Erase", "Move Layer", "Resize Layer", "Rotate Layer", "Full Screen",
    "Slide Show", "Next Image",
    // 249-380: viewer command hints
    "Add a line object", "Add a new image layer", "Crop the image to the selected area",
    "Rotate the image 90 degrees to the left", "Zoom to fit the selected area", "Change the zoom of the view",
    "Remove the current layer", "Merge the selected layers", "Merge all layers into the background",
    "Move the current layer one step up", "Move the current layer one step down",
    "Bring the current layer to the front", "Send the current layer to the back",
    "Show the properties of the current layer", "Rotate the image 90 degrees to the right",
    "Rotate the image 180 degrees", "Flip the image horizontally", "Flip the image vertically",
    "Rotate the image by a custom angle", "Resize the image canvas", "Resample the image to a new size",
    "Crop the image", "Remove the uniform border around the image", "Select the whole image",
    "Remove the selection", "Invert the selection", "Select a rectangular area", "Select an elliptical area",
    "Select a polygonal area", "Select a free-hand area", "Select an area of similar color", "Zoom in",
    "Zoom out", "Show the image at its actual size", "Fit the image to the window",
    "Fit the image width to the window", "Fit the image height to the window",
    "Drag the image to move the view", "Scroll the view", "Undo the last action",
    "Redo the last undone action", "Cut the selection to the clipboard",
    "Copy the selection to the clipboard", "Paste from the clipboard",
    "Paste from the clipboard as a new layer", "Delete the selection", "Clear the image",
    "Open an image file", "Save the image", "Save the image under a new name", "Print the image",
    "Show the image properties", "Show information about the image", "Add a box object",
    "Add an ellipse object", "Add a text object", "Add a memo object", "Add a ruler object",
    "Add an angle object", "Add a polyline object", "Add a polygon object", "Add a bitmap object",
    "Select objects", "Delete the selected objects", "Bring the selected objects to the front",
    "Send the selected objects to the back", "Group the selected objects", "Ungroup the selected objects",
    "Edit the text of the selected object", "Remove red eyes in the selected area",
    "Enhance the image automatically", "Adjust the levels automatically", "Adjust the contrast automatically",
    "Adjust the colors of the image", "Convert the image to grayscale", "Invert the colors of the image",
    "Give the image a sepia tone", "Sharpen the image", "Blur the image", "Add a soft shadow to the image",
    "Add a border around the image", "Pick a color from the image", "Fill an area with the current color",
    "Erase to the background", "Move the current layer", "Resize the current layer",
    "Rotate the current layer", "Show the image on the full screen", "Show the images as a slide show",
    "Show the next image", "Use the mouse to rotate image layers", "Use the mouse to move image layers",
    "Use the mouse to resize image layers", "Use the mouse to select an area",
    "Use the mouse to zoom in and out", "Use the mouse to scroll the image", "Use the mouse to draw a line",
    "Use the mouse to draw a box", "Use the mouse to draw an ellipse", "Use the mouse to place a text",
    "Use the mouse to draw a polyline", "Use the mouse to draw a polygon",
    "Use the mouse to measure a distance", "Use the mouse to measure an angle",
    "Use the mouse to pick a color", "Use the mouse to paint", "Use the mouse to erase",
    "Use the mouse to fill an area", "Use the mouse to select objects", "Use the mouse to crop the image",
    "Use the mouse to remove red eyes", "Use the mouse to select similar colors", "Show the previous image",
    "Show the first image", "Show the last image", "Play the animation", "Stop the animation",
    "Show or hide the layers", "Show or hide the grid", "Show or hide the rulers",
    "Show or hide the selection", "Lock the current layer", "Unlock the current layer",
    "Duplicate the current layer", "Show the current layer only", "Show all layers",
    "Set the transparency of the current layer", "Change the background color", "Restore the original image",
    "Apply the changes", "Discard the changes", "Close the image",
    // 381-391: zoom, rotate and resize dialogs
    "Zoom Image", "Zoom", "Custom Rotate...", "Angle", "Resize Image", "Maintain Aspect Ratio", "Width",
    "Height", "Percent", "Resample", "Background",
    // 392-425: file browser
    "Folder", "Copy to Folder...", "Go Up", "Rename File", "Create Folder", "Move to Folder...",
    "Delete File", "Open File", "Refresh", "Select All", "Sort by Name", "Sort by Date", "Sort by Size",
    "Sort by Type", "Details", "Thumbnails", "New Folder", "Enter the new name", "Enter the folder name",
    "Delete the selected files?", "File exists. Overwrite?", "Name", "Date", "Type", "Dimensions", "Size",
    "Show Hidden Files", "Show Folders", "Properties", "Cut", "Copy", "Paste", "Back", "Forward",
    // 426-430: soft shadow dialog
    "Soft Shadow", "Add Soft Shadow", "Radius", "Offset", "All (Glow)",
};
// The position in the list is the word id, so a word added or dropped in the middle shifts the ids
// of all that follow. This check compares the count alone: a missing comma, which joins two
// neighbouring literals into one entry, stops the build, but two swapped words pass unnoticed.
// Extending the list means raising IEWordCount with it, and that also widens the other language's
// part of the table.
static_assert(std::size(EnglishWords) == IEWordCount, "one English word per id");

}  // namespace

// The returned reference stays valid until the program ends, since the array is static and
// constant. A value other than msEnglish gets the msSystem record, so an unexpected language
// cannot index outside the array.
const TIELANGUAGECHARINFO& IELanguageCharInfo(TMsgLanguage Language) {
  static const TIELANGUAGECHARINFO info[IEMsgLanguageCount] = {{1, "", 0}, {1, "", 1252}};
  return info[Language == msEnglish ? 1 : 0];
}

// Words are not borrowed from another language: an msSystem entry that nobody has stored comes
// back empty even when the English one exists. For example, English id 3 reads index 1 x 431 + 3 =
// 434, which holds "OK" after IEDefsInitialize.
std::string IEGetWord(TMsgLanguage Language, int Id) {
  // Id is signed and needs both bounds. Language has an unsigned base type, so the upper bound is
  // enough.
  if (Id < 0 || Id >= IEWordCount || int(Language) >= IEMsgLanguageCount) return "";
  auto& t = Table();
  std::lock_guard guard(t.Lock);
  // The result is a copy made before the guard releases the lock, so a later SetWordTableEntry or
  // IEDefsFinalize cannot change the string the caller holds. Returning a reference would lose
  // that.
  return t.Words[size_t(Language) * IEWordCount + size_t(Id)];
}

// Replaces whatever the entry held, so a text stored for English before IEDefsInitialize runs is
// lost, and one stored afterwards overrides the built-in word.
void SetWordTableEntry(uint8_t Language, uint16_t Id, const std::string& Text) {
  // Both parameters are unsigned, so the upper bounds suffice. A language number past the last one
  // is dropped silently, just like a bad id.
  if (Id >= IEWordCount || Language >= IEMsgLanguageCount) return;
  auto& t = Table();
  std::lock_guard guard(t.Lock);
  t.Words[size_t(Language) * IEWordCount + Id] = Text;
}

void IEDefsFinalize() {
  auto& t = Table();
  std::lock_guard guard(t.Lock);
  // The strings are emptied but the vector keeps its 862 entries, so lookups and stores stay
  // within range afterwards and the table can be loaded again.
  for (auto& w : t.Words) w.clear();
}

// The lock is not held here: IEDefsFinalize and SetWordTableEntry take it themselves, and
// std::mutex is not recursive, so holding it around them would deadlock. It is released between
// the steps, which means a thread reading during the load can still get an empty string. Running
// it again restores the English words and leaves the msSystem half empty.
void IEDefsInitialize() {
  IEDefsFinalize();
  for (int id = 0; id < IEWordCount; ++id) SetWordTableEntry(msEnglish, uint16_t(id), EnglishWords[id]);
}
