/*
 * Turns finished units into percentage callbacks; both forms share per1, as a multiplier in one
 * and the last reported percentage in the other.
 */
#include "imaging/core/util/IEProgress.h"

void TProgressRec::StartFactor(int64_t Units) { per1 = Units > 0 ? 100.0 / double(Units) : 0; }

void TProgressRec::ReportFactor(int64_t Unit) {
  if (fOnProgress) fOnProgress(Sender, int32_t(per1 * double(Unit)));
}

void TProgressRec::StartCounter(int32_t Units) {
  tot = Units;
  val = 0;
  per1 = 0;
  if (fOnProgress) fOnProgress(Sender, 0);
}

void TProgressRec::StepCounter() {
  if (fOnProgress && tot > 0) {
    per2 = double(val) / double(tot) * 100.0;
    if (int32_t(per2) != int32_t(per1)) {
      per1 = per2;
      fOnProgress(Sender, int32_t(per1));
    }
  }
  // Counted after reporting, so four steps of four units report 25, 50 and 75.
  ++val;
}
