// The start-up parts of the units that draw vector objects, views and text boxes: the
// clipboard formats they exchange and the objects they share. The library's start-up
// list brings them up and down.
#pragma once

#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "imaging/core/util/IEGlobalSettings.h"

class TIEExtendedObject;

// A registered extended-object class: its name in object streams, the base construction of
// an instance, and the class itself (to find the name of an instance).
struct TIEVectClassEntry {
  std::string Name;
  TIEExtendedObject* (*Create)() = nullptr;
  const std::type_info* Class = nullptr;
};

// The vector-object unit: its clipboard format ("IMAGING VECT") and the list of
// extended-object classes that object streams can name (empty until a class registers,
// imaging/view/IEVectExtended.h).
void InitializeVectUnit();
void FinalizeVectUnit();
uint32_t IEVectClipboardFormat();
std::vector<TIEVectClassEntry>* IEVectClassList();

// The view unit's grid pen (the pen views draw the pixel grid with), platform defaults.
void InitViewUnit();
void FinalizeViewUnit();
TIEGridPen* IEGridPen();

// The text-control unit: its clipboard format ("IMAGING TEXTMEMO").
void InitTextMemoUnit();
uint32_t IETextMemoClipboardFormat();
