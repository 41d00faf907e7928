// The steps of viewtool steps that look at one piece of the library in the view's company:
// edits inside a selection, the canvas's pens, printing places, layer lenses and grips,
// parameters by name, clipboard bitmaps, colour reduction, wide polygon fills and the
// preview keys (see viewtool_checks.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace IEViews {
class TImagingView;
}

// Runs step Args (Args[0] the step's name) on View and sets Extra to what it prints after
// the view's description. False when Args[0] is not one of these steps. Throws on a bad
// argument, as the other steps do.
bool ViewCheckStep(IEViews::TImagingView* View, const std::vector<std::string>& Args, std::string& Extra);

// The numbers of a step, read whole with the tools' shared readers: argument I of Args as a
// 32-bit whole number (StepCount: one of 0 or more, a size or a byte count), as any number (nan, inf and -inf included: the steps hand hostile
// numbers on on purpose) or as a colour RRGGBB. A text that is none raises
// toolusage::EWrongArgument naming the step; a missing argument raises Exception.
int32_t StepInt(const std::vector<std::string>& Args, size_t I);
int32_t StepCount(const std::vector<std::string>& Args, size_t I);
double StepNum(const std::vector<std::string>& Args, size_t I);
uint32_t StepColour(const std::vector<std::string>& Args, size_t I);

// Checks every step of a script (each split into words) before any runs: a step of no known
// name, with arguments of another number or shape, or a number that is none, raises
// toolusage::EWrongArgument naming it, so that a wrong script runs nothing and writes no file.
void CheckSteps(const std::vector<std::vector<std::string>>& Steps);
