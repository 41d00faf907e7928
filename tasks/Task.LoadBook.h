// Books and their recipes for the host: "getBooks" lists the book files below the books
// root, "getRecipes" the recipe files beside one book, in the book's own order. Both
// work on virtual URIs, so books may come from plain folders or mounted packages alike.
#pragma once

#include <string>

#include "json/jsonobject.h"

// {"app": [virtual URI of each ".book" file at any depth below "app://presets/Books/"]}.
void LoadBookList(IPtr<IJsonObject>& Reply);
// {"recipes": [virtual URI of each "*.pwk" directly in the folder named like the book]}:
// the recipes the book's "recipes" array names first, in its order (URIs compared without
// regard to case), then the others by ordinal URI order. {"recipes": []} for a URI that
// does not end in ".book".
void EnumRecipes(const std::string& BookURI, IPtr<IJsonObject>& Reply);
// The virtual URIs of the book files at any depth below Root, in enumeration order.
void ListBookURIs(const std::string& Root, IPtr<IJsonObject>& List);
// The comparison of two recipe URIs by their positions in the book's list (-1: absent).
int CompareRecipeURIs(const std::string& A, int IndexA, const std::string& B, int IndexB);
