// The start-up parts of the units that draw vector objects, views and text boxes: the
// clipboard formats they exchange and the objects they share. The library's start-up
// list brings them up and down.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/util/IEGlobalSettings.h"

// The vector-object unit: its clipboard format ("IMAGING VECT") and the list of object
// classes that can be read back from a copy (empty until a class registers).
void InitVectUnit();
void FinalizeVectUnit();
uint32_t IEVectClipboardFormat();
std::vector<std::string>* IEVectClassList();

// The view unit's grid pen (the pen views draw the pixel grid with), platform defaults.
void InitViewUnit();
void FinalizeViewUnit();
TIEGridPen* IEGridPen();

// The text-control unit: its clipboard format ("IMAGING TEXTMEMO").
void InitTextMemoUnit();
uint32_t IETextMemoClipboardFormat();
