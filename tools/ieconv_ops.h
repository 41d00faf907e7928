// The processing operations of ieconv (-op 'NAME ARG ...', repeatable): each runs on the
// loaded image through the processing component; measuring operations print their results.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class TIEBitmap;
class TImagingProc;

// Runs the operations in order; false (after a message on stderr) for an unknown name or
// arguments it cannot read.
bool RunIEConvOps(TIEBitmap& Bitmap, const std::vector<std::string>& Ops);
// Takes every "-op LINE" pair out of argv; returns the new argc.
int TakeIEConvOps(int argc, char** argv, std::vector<std::string>& Ops);
// The analysis operations (ieconv_ops_analysis.cpp): Known tells whether Name is one.
bool RunIEConvAnalysisOp(TImagingProc& P, const std::string& Name, const std::vector<std::string>& Args, bool& Known);
void ListIEConvAnalysisOps(std::FILE* Out);
