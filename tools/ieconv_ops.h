// The processing operations of ieconv (-op 'NAME ARG ...', repeatable): each runs on the
// loaded image through the processing component; measuring operations print their results.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class TIEBitmap;
class TImagingProc;

// The argument readers the operation tables share: false for text that is not the kind.
namespace IeconvArgs {
bool ToInt(const std::string& s, int32_t& v);
bool ToDouble(const std::string& s, double& v);
bool ToByte(const std::string& s, uint8_t& v);
bool ToBool(const std::string& s, bool& v);  // "True" or "False", any case
// A second picture (PNG or JPEG by extension) as 24-bit RGB; false when it cannot be read.
bool LoadSecond(const std::string& Name, TIEBitmap& B);
// Arguments that read but name no change (a radius below any pixel, a lens of no size):
// the operation is refused with Why, which RunIEConvOps prints. Always false.
bool NamesNothing(const char* Why);
}  // namespace IeconvArgs

// Runs the operations in order; false (after a one-line message on stderr) for an unknown
// name, arguments it cannot read or an operation the processing component refused.
bool RunIEConvOps(TIEBitmap& Bitmap, const std::vector<std::string>& Ops);
// Takes every "-op LINE" pair out of argv; returns the new argc.
int TakeIEConvOps(int argc, char** argv, std::vector<std::string>& Ops);
// The analysis operations (ieconv_ops_analysis.cpp): Known tells whether Name is one.
bool RunIEConvAnalysisOp(TImagingProc& P, const std::string& Name, const std::vector<std::string>& Args, bool& Known);
void ListIEConvAnalysisOps(std::FILE* Out);
