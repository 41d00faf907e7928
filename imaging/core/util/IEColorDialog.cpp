/*
 * Answers a colour request without a window: the custom colours in the global settings and the
 * preset answer go in, the chosen colour and the new custom colours come out. The answer and the
 * record of the last call are file-level state under one mutex. An answer must be set before
 * ShowColorDialog runs and serves every later call until it is replaced.
 */
#include "imaging/core/util/IEColorDialog.h"

#include <mutex>
#include <sstream>

#include "imaging/core/util/IEGlobalSettings.h"

namespace {

std::mutex gLock;
TIEColorDialogAnswer gAnswer;
std::vector<std::string> gLastShown;
TColor gLastColor = 0;

const char* const DefaultCustomColors[16] = {
    "ColorA=D670DA", "ColorB=8B3D48", "ColorC=FF901E", "ColorD=ED9564", "ColorE=EBCE87", "ColorF=908070",
    "ColorG=4F4F2F", "ColorH=2F6B55", "ColorI=008080", "ColorJ=7FFF00", "ColorK=00FC7C", "ColorL=32CD9A",
    "ColorM=B9DAFF", "ColorN=00D7FF", "ColorO=20A5DA", "ColorP=1E69D2"};

// Takes LF and CRLF text alike and drops blank lines, so text made of line ends alone gives an
// empty list and ShowColorDialog uses the defaults.
std::vector<std::string> Lines(const std::string& Text) {
  std::vector<std::string> out;
  std::istringstream in(Text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::string Join(const std::vector<std::string>& Lines) {
  std::string s;
  for (const auto& l : Lines) s += l + "\n";
  return s;
}

}  // namespace

bool ShowColorDialog(TColor& Color) {
  TIEImagingGlobalSettings& g = GetIEGlobalSettings();
  std::vector<std::string> custom = Lines(g.ColorDialogCustomColors);
  if (custom.empty()) custom.assign(std::begin(DefaultCustomColors), std::end(DefaultCustomColors));
  std::optional<TColor> choice;
  {
    std::lock_guard<std::mutex> lock(gLock);
    gLastShown = custom;
    gLastColor = Color;
    // Copied in the same lock as the custom colours, so both belong to one answer even if another
    // thread sets a new one.
    choice = gAnswer.Choice;
    if (!gAnswer.CustomColors.empty()) custom = gAnswer.CustomColors;
  }
  // The dialog's custom colours are kept also when the user cancels.
  g.ColorDialogCustomColors = Join(custom);
  // On cancel Color keeps the caller's value.
  if (!choice) return false;
  Color = *choice;
  return true;
}

void IESetColorDialogAnswer(const TIEColorDialogAnswer& Answer) {
  std::lock_guard<std::mutex> lock(gLock);
  gAnswer = Answer;
}

std::vector<std::string> IELastColorDialogCustomColors() {
  std::lock_guard<std::mutex> lock(gLock);
  return gLastShown;
}

TColor IELastColorDialogColor() {
  std::lock_guard<std::mutex> lock(gLock);
  return gLastColor;
}
