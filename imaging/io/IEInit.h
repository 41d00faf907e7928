// Start-up of the image file formats: the default TIFF LZW coders in the global settings
// and the fax decoding trees (once however often it is called), the format registry and
// the plug-in list (again after a stop). Programs and tests call it before reading or
// writing files; FinalizeImageIOUnit unloads the plug-ins and frees the registry.
#pragma once

void InitializeImageIOUnit();
void FinalizeImageIOUnit();
