// The image library's process-wide start and stop: StaticInitialize brings every unit up
// in a fixed order the first time (later calls only count), and the StaticFinalize that
// matches the first start brings them down in the reverse order. Safe to call from
// several threads at once, first call included.
#pragma once

#include <cstdint>
#include <functional>

void StaticInitialize();
void StaticFinalize();

// True between the first start and the last stop.
bool IELibraryUp();
// Outstanding starts.
int32_t IELibraryStartCount();
// How often the start-up list has run to its end in this process.
int32_t IELibraryStartupRuns();

// Diagnostics: called with the number (1 ..) of each start-up step before it runs, and with
// minus the number of each shut-down step; what it throws fails that step. Empty: none.
void IESetStartupStepObserver(std::function<void(int32_t Step)> Observer);
