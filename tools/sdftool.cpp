// sdftool: the signed distance fields and the contour and glow nodes on BMP files (the
// distance-field oracle test uses it).
//
//   sdftool field inside|outside|both IN.bmp OUT.f32
//       the chamfer field of IN: "W H P" on stdout, OUT the raw float32 cells, row by row
//   sdftool shade SHADER IN.bmp OUT.bmp COLOR AA OPACITY
//       SHADER one of innercontour innerglow middlecontour middleglow outercontour outerglow;
//       the field of the matching type, then the shader (COLOR hex AARRGGBB, AA the band
//       width in pixels, OPACITY 0..255)
//   sdftool contour|glow inner|outer|both WIDTH UNIT IN.bmp OUT.bmp [DPI] [SHAPEOPACITY]
//       the node with WIDTH (0 or more) in UNIT (px: pixels without conversion, mm, percent:
//       a fraction), DPI 1..65535, SHAPEOPACITY 0..1; prints "WIDTH HEIGHT X Y" (where the
//       result's corner lies)
//
// Exit code 0 on success, 1 on a failure (the message goes to stderr), 2 on wrong usage.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "effects/BitmapFX.Contour.Imp.h"
#include "effects/BitmapFX.Glow.Imp.h"
#include "framework/ChangeNotifierImp.h"
#include "framework/InterfaceFactory.h"
#include "framework/InterfacedLists.h"
#include "framework/SaveFile.h"
#include "raster/Bitmap32.SDF.h"
#include "raster/Bitmap32Imp.h"
#include "raster/BitmapTools.h"
#include "raster/Raster32.Transforms.h"
#include "tools/tool_usage.h"
#include "vfs/FileAccessTools.h"

namespace {

const char kUsage[] =
    "usage: sdftool field inside|outside|both IN.bmp OUT.f32\n"
    "       sdftool shade SHADER IN.bmp OUT.bmp COLOR AA OPACITY\n"
    "       sdftool contour|glow inner|outer|both WIDTH px|mm|percent IN.bmp OUT.bmp [DPI] [OPACITY]\n";

int Usage() { return toolusage::WrongUsage(kUsage); }

IPtr<IBitmap32> LoadBmp(const std::string& Name) {
  IPtr<IBitmap32> b = NewBitmap32();
  GetBitmap32Object(b)->LoadFromFile(Name);
  return b;
}

bool ParseType(const std::string& S, TSDFType& T) {
  if (S == "inside" || S == "inner") T = sdfInside;
  else if (S == "outside" || S == "outer") T = sdfOutside;
  else if (S == "both") T = sdfBoth;
  else return false;
  return true;
}

int Field(int argc, char** argv) {
  if (argc != 5) return Usage();
  TSDFType t;
  if (!ParseType(argv[2], t)) return Usage();
  IPtr<IBitmap32> b = LoadBmp(argv[3]);
  TCamfer3SignedDistanceFieldGenerator g;
  g.GenerateSDF(b, t);
  // The cells replace OUT only when all are written: a full disk or the file size limit
  // leaves the old file as it was and says why.
  TSaveFile::Save(argv[4], [&](TStream& f) {
    f.WriteBuffer(g.Field().data(), int64_t(g.Field().size() * sizeof(float)));
  });
  std::printf("%d %d %d\n", b->GetWidth(), b->GetHeight(), g.SDFPadding());
  return 0;
}

int Shade(int argc, char** argv) {
  if (argc != 8) return Usage();
  const std::string s = argv[2];
  using TShader = void (*)(const IPtr<IBitmap32>&, const float*, TColor32, int32_t, float, uint8_t);
  TShader shader = nullptr;
  TSDFType t = sdfInside;
  if (s == "innercontour") shader = TSignedDistanceFieldShader::InnerContour;
  else if (s == "innerglow") shader = TSignedDistanceFieldShader::InnerGlow;
  else if (s == "middlecontour") shader = TSignedDistanceFieldShader::MiddleContour, t = sdfBoth;
  else if (s == "middleglow") shader = TSignedDistanceFieldShader::MiddleGlow, t = sdfBoth;
  else if (s == "outercontour") shader = TSignedDistanceFieldShader::OuterContour, t = sdfOutside;
  else if (s == "outerglow") shader = TSignedDistanceFieldShader::OuterGlow, t = sdfOutside;
  else return Usage();
  // AARRGGBB: eight hexadecimal digits, read whole.
  const std::string colour = argv[5];
  bool hex = colour.size() == 8;
  for (char c : colour) hex = hex && std::isxdigit(static_cast<unsigned char>(c));
  if (!hex) throw toolusage::EWrongArgument{"COLOR " + colour + ": not AARRGGBB (eight hexadecimal digits)"};
  const float width = float(toolusage::RealArg("WIDTH", argv[6], 0, 10000));
  const uint8_t opacity = uint8_t(toolusage::IntArg("OPACITY", argv[7], 0, 255));
  IPtr<IBitmap32> b = LoadBmp(argv[3]);
  TCamfer3SignedDistanceFieldGenerator g;
  g.GenerateSDF(b, t);
  shader(b, g.SDF(), TColor32(std::strtoul(colour.c_str(), nullptr, 16)), g.SDFPadding(), width, opacity);
  b->SaveToFile(argv[4]);
  return 0;
}

int Node(int argc, char** argv, bool Glow) {
  if (argc < 7 || argc > 9) return Usage();
  TSDFType t;
  if (!ParseType(argv[2], t)) return Usage();
  const std::string unit = argv[4];
  TUnitType u = unit == "px" ? utPixelNonConv : unit == "mm" ? utMillimeter : unit == "percent" ? utPercent : utPixel;
  if (unit != "px" && unit != "mm" && unit != "percent") return Usage();
  IPtr<IBitmapFX> fx = Glow ? IPtr<IBitmapFX>(static_cast<IBitmapFX*>(New<TFXGlow>()))
                            : IPtr<IBitmapFX>(static_cast<IBitmapFX*>(New<TFXContour>()));
  auto* node = dynamic_cast<TFXContour*>(fx.get());
  TFXContourProperty* p = node->Properties();
  p->SetContourType(t == sdfInside ? ctInner : t == sdfOutside ? ctOuter : ctBoth);
  // Each number read whole and in range; a width past any picture is the node's own refusal.
  const float width = float(toolusage::RealArg("WIDTH", argv[3], 0, 3.4e38));
  p->SetWidth(TUnitValue::Create(TFXContourProperty::UnitSystem(), width, u, 0));
  if (argc >= 8) p->SetDPI(float(toolusage::RealArg("DPI", argv[7], 1, 65535)));
  if (argc >= 9) p->SetShapeOpacity(float(toolusage::RealArg("OPACITY", argv[8], 0, 1)));
  IPtr<IBitmap32> b = LoadBmp(argv[5]);
  TFloatMatrix m;
  CopyMatrix(m, IdentityMatrix);
  node->ApplyEffect(b, m, nullptr, nullptr);
  b->SaveToFile(argv[6]);
  std::printf("%d %d %g %g\n", b->GetWidth(), b->GetHeight(), double(m[2][0]), double(m[2][1]));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  toolusage::WritesFailAndSayWhy();
  if (toolusage::HelpAsked(argc, argv)) return toolusage::Help(kUsage);
  if (argc < 2) return Usage();
  const std::string mode = argv[1];
  try {
    InitializeInterfaceFactories();
    RegisterOnDemandByTypeInfo<IChangeNotifier>(IPtr<ICreator>(New<TIChangeNotifierCreator>()), HInstance);
    RegisterOnDemandByTypeInfo<IGUIDList>(IPtr<ICreator>(New<TIGUIDListCreator>()), HInstance);
    RegisterFileAccessService();
    RegisterBitmap32Classes();
    if (mode == "field") return Field(argc, argv);
    if (mode == "shade") return Shade(argc, argv);
    if (mode == "contour") return Node(argc, argv, false);
    if (mode == "glow") return Node(argc, argv, true);
    return Usage();
  } catch (const toolusage::EWrongArgument& e) {
    return toolusage::Refuse("sdftool", e);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sdftool: %s\n", e.what());
    return 1;
  }
}
