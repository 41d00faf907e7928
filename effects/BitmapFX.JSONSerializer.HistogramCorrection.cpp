/*
 * Converts histogram correction settings to and from a recipe node, with the combine mode and
 * channels as names. Channels are a bit mask in the effect and a list of names in JSON. Names are
 * compared in lower case, and an unknown one falls back to a fixed choice and raises nothing.
 */
#include "effects/BitmapFX.JSONSerializer.HistogramCorrection.h"

namespace {

// Serialize indexes both tables with the enum's number, so their order must follow the enums.
const char* const CombineNames[] = {"min", "middle", "max", "separate"};
const char* const ChannelNames[] = {"red", "green", "blue", "value", "intensity"};

TDNHistogramChannelCombineMode CombineModeOf(const std::string& Name) {
  const std::string n = JSONLowerCase(Name);
  if (n == "middle") return hgccmMiddle;
  if (n == "max") return hgccmMax;
  if (n == "separate") return hgccmSeparate;
  return hgccmMin;
}

TDNHistogramChannel ChannelOf(const std::string& Name) {
  const std::string n = JSONLowerCase(Name);
  if (n == "green") return hgcGreen;
  if (n == "blue") return hgcBlue;
  if (n == "value") return hgcValue;
  if (n == "intensity") return hgcIntensity;
  return hgcRed;
}

}  // namespace

bool TFXHistogramCorrectionJSONSerializer::Deserialize(const IPtr<IJsonObject>& JSON, IPtr<IBitmapFX>& Fx) {
  if (!TBitmapFXJSONSerializer::Deserialize(JSON, Fx)) return false;
  IPtr<IFXHistogramCorrectionProperty> p = FXParameters<IFXHistogramCorrectionProperty>(Fx);
  if (!p) return true;
  p->SetBlackPoint(ReadJSONInteger(JSON, "blackpoint", uint32_t(0)));
  p->SetWhitePoint(ReadJSONInteger(JSON, "whitepoint", uint32_t(0)));
  p->SetChannelCombineMode(CombineModeOf(ReadJSONString(JSON, "channelcombinemode", "min")));
  // A missing or empty list leaves the mask at 0. Repeated names set the same bit again, and an
  // unknown name sets the red bit.
  TDNHistogramChannels channels = 0;
  if (TJsonArray* a = ReadJSONArray(JSON, "channels"))
    for (int32_t i = 0; i < a->Length(); ++i) channels = TDNHistogramChannels(channels | (1u << ChannelOf(a->GetS(i))));
  p->SetChannels(channels);
  return true;
}

bool TFXHistogramCorrectionJSONSerializer::Serialize(const IPtr<IBitmapFX>& AFx, IPtr<IJsonObject>& JSON) {
  const bool ok = TBitmapFXJSONSerializer::Serialize(AFx, JSON);
  IPtr<IFXHistogramCorrectionProperty> p = FXParameters<IFXHistogramCorrectionProperty>(AFx);
  if (!ok || !p) return ok;
  PutJSONCardinal(JSON, "blackpoint", p->GetBlackPoint());
  PutJSONCardinal(JSON, "whitepoint", p->GetWhitePoint());
  const uint8_t mode = p->GetChannelCombineMode();
  // A mode past the last known one is written as the minimum mode, which keeps the index inside
  // the table.
  JSON->AsObject()->PutS("channelcombinemode", CombineNames[mode <= uint8_t(hgccmSeparate) ? mode : uint8_t(hgccmMin)]);
  IPtr<IJsonObject> list = TJsonObject::Create(stArray);
  // Bit c stands for ChannelNames[c]: a mask of 5 has bits 0 and 2 set and gives "red" and "blue".
  for (uint8_t c = 0; c <= hgcIntensity; ++c)
    if (p->GetChannels() & (1u << c)) list->AsArray()->Add(ChannelNames[c]);
  JSON->AsObject()->PutO("channels", list);
  return true;
}
