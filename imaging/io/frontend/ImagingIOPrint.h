// Printing a TImagingIO's working bitmap: at a position and size in inches on a canvas of a
// given resolution, laid out on a page (normal size, fit, stretch, fill, a given size, with
// alignment), and a scaled preview of the page. The printer is a page of chosen size and
// resolution in dots (A4 at 300 dpi unless set). Each step goes to the print log.
#pragma once

#include <cstdint>

class TImagingIO;
class TIEBitmap;
namespace PlatformCanvas {
class TCanvas;
}

enum TIEVerticalPos { ievpTop, ievpCenter, ievpBottom };
enum TIEHorizontalPos { iehpLeft, iehpCenter, iehpRight };
enum TIESize { iesNormal, iesFitToPage, iesFitToPageStretch, iesFillPage, iesSpecifiedSize };

struct TIEPrinter {
  int32_t PageWidth = 2480, PageHeight = 3508;  // dots: A4 at 300 dpi
  int32_t DpiX = 300, DpiY = 300;
};

struct TIEPrintMargins {
  double Left = 0, Top = 0, Right = 0, Bottom = 0;  // inches
};

// Where the image lands on the page, in inches.
struct TIEPrintPlace {
  double x = 0, y = 0, Width = 0, Height = 0;
};

// The layout arithmetic of PrintImageEx. ImageDpiX/Y of 1 or less take the printer's.
TIEPrintPlace IEPrintPlace(int32_t BitmapWidth, int32_t BitmapHeight, int32_t ImageDpiX, int32_t ImageDpiY,
                           int32_t dpix, int32_t dpiy, double PageWidth, double PageHeight,
                           const TIEPrintMargins& Margins, TIEVerticalPos VerticalPos, TIEHorizontalPos HorizontalPos,
                           TIESize Size, double SpecWidth, double SpecHeight);

// The image with its top-left corner at (x, y) inches, Width x Height inches, on a canvas of
// dpix x dpiy dots per inch. A resolution below 1, or a place that is not finite, prints nothing.
void PrintImagePosEx(TImagingIO& IO, PlatformCanvas::TCanvas* PrtCanvas, int32_t dpix, int32_t dpiy, double x,
                     double y, double Width, double Height, double GammaCorrection);
// PrintImagePosEx at the canvas's own resolution: the canvases here are memory surfaces of
// the desktop, whose resolution is the screen's (PlatformMetrics::ScreenDPI).
void PrintImagePos(TImagingIO& IO, PlatformCanvas::TCanvas* PrtCanvas, double x, double y, double Width, double Height,
                   double GammaCorrection);
// The page layout, then PrintImagePosEx. The image's resolution is the attached view's when
// a view is attached, else Params'. A resolution below 1 prints nothing.
void PrintImageEx(TImagingIO& IO, PlatformCanvas::TCanvas* PrtCanvas, int32_t dpix, int32_t dpiy, double PageWidth,
                  double PageHeight, const TIEPrintMargins& Margins, TIEVerticalPos VerticalPos,
                  TIEHorizontalPos HorizontalPos, TIESize Size, double SpecWidth, double SpecHeight,
                  double GammaCorrection);
// The page layout on the printer whose canvas PrtCanvas is (Printer null: the default page):
// page size PageWidth / DpiX by PageHeight / DpiY inches at the printer's resolution, then
// PrintImageEx. It neither starts nor ends a print job. There is no printer device here, so
// a null PrtCanvas (the default printer's canvas) draws nothing.
void PrintImage(TImagingIO& IO, PlatformCanvas::TCanvas* PrtCanvas, const TIEPrinter* Printer,
                const TIEPrintMargins& Margins, TIEVerticalPos VerticalPos, TIEHorizontalPos HorizontalPos,
                TIESize Size, double SpecWidth, double SpecHeight, double GammaCorrection);
// The page as Printer (null: the default page) would print it, scaled into at most
// MaxBitmapWidth x MaxBitmapHeight, white, with the margins' dotted grey frame; DestBitmap
// ends 24-bit (0 x 0 when the scale leaves no resolution, or the preview would pass the
// image size limit).
void PreviewPrintImage(TImagingIO& IO, TIEBitmap& DestBitmap, int32_t MaxBitmapWidth, int32_t MaxBitmapHeight,
                       const TIEPrinter* Printer, const TIEPrintMargins& Margins, TIEVerticalPos VerticalPos,
                       TIEHorizontalPos HorizontalPos, TIESize Size, double SpecWidth, double SpecHeight,
                       double GammaCorrection);
