// The processing operations of ieconv (-op 'NAME ARG ...', repeatable): each runs on the
// loaded image through the processing component; measuring operations print their results.
#pragma once

#include <string>
#include <vector>

class TIEBitmap;

// Runs the operations in order; false (after a message on stderr) for an unknown name or
// arguments it cannot read.
bool RunIEConvOps(TIEBitmap& Bitmap, const std::vector<std::string>& Ops);
// Takes every "-op LINE" pair out of argv; returns the new argc.
int TakeIEConvOps(int argc, char** argv, std::vector<std::string>& Ops);
