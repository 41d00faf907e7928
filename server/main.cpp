// plenwick-worker: the background worker of the photo-effects host.
#include "server/PlenwickWorker.h"

int main(int argc, char** argv) { return RunWorkerProgram(argc, argv); }
