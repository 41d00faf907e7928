/*
 * Supplies the group's caption and the factory that marks a group implicit.
 */
#include "effects/BitmapFX.Group.Imp.h"

#include "framework/Gettext.h"

IPtr<TFXGroup> TFXGroup::CreateImplicit() {
  IPtr<TFXGroup> g(::New<TFXGroup>());
  g->FImplicit = true;
  return g;
}

std::string TFXGroup::GetText() { return LoadResString("Gruppe"); }
