// The colour chooser of the views, over a headless colour dialog: it shows the custom
// colours kept in the global settings (16 defaults when none are kept) and stores the
// dialog's custom colours back, whether the user confirms or cancels.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/ColorValue.h"

// True, with Color set to the choice, when the user confirms; False on cancel.
bool ShowColorDialog(TColor& Color);

// The headless dialog: it answers with the colour set here (cancel when none), and may
// change the custom colours it was shown (lines "ColorA=BBGGRR" .. "ColorP=...").
struct TIEColorDialogAnswer {
  std::optional<TColor> Choice;
  std::vector<std::string> CustomColors;  // empty: keep the ones shown
};
void IESetColorDialogAnswer(const TIEColorDialogAnswer& Answer);
// The custom colours and the colour the last dialog was opened with.
std::vector<std::string> IELastColorDialogCustomColors();
TColor IELastColorDialogColor();
