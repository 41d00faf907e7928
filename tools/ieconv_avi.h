// ieconv [-frame N] IN.avi OUT: frame N (from 0) of an AVI video, written by OUT's extension.
#pragma once

bool IeconvIsAVIRoad(int argc, char** argv);
int IeconvRunAVIRoad(int argc, char** argv);
