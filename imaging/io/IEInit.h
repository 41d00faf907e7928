// Start-up of the image file formats: the default TIFF LZW coders in the global settings
// and the fax decoding trees. Runs once however often it is called; programs and tests
// call it before reading or writing TIFF files.
#pragma once

void InitializeImageIOUnit();
