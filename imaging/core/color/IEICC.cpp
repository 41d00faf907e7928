#include "imaging/core/color/IEICC.h"

#include <lcms2.h>

uint32_t IEColorSpaceToCMSFormat(TIEColorSpace cs) {
  switch (cs) {
    case iecmsRGB: return TYPE_RGB_8;
    case iecmsBGR: return TYPE_BGR_8;
    case iecmsCMYK: return TYPE_CMYK_8_REV;
    case iecmsCMYK6: return CHANNELS_SH(6) | BYTES_SH(1);
    case iecmsCIELab: return TYPE_Lab_8;
    case iecmsGray8: return TYPE_GRAY_8;
    case iecmsRGB48: return TYPE_RGB_16;
    case iecmsRGB48_SE: return TYPE_RGB_16_SE;
    case iecmsYCBCR: return TYPE_YCbCr_8;
  }
  return 0;
}

TIEICC::~TIEICC() { Clear(); }

void TIEICC::Clear() {
  CloseProfile();
  fRaw.clear();
  fApplied = false;
}

void TIEICC::OpenProfile() {
  if (!fRaw.empty()) fProfile = cmsOpenProfileFromMem(fRaw.data(), cmsUInt32Number(fRaw.size()));
}

void TIEICC::CloseProfile() {
  FreeTransform();
  if (fProfile) cmsCloseProfile(static_cast<cmsHPROFILE>(fProfile));
  fProfile = nullptr;
  fInputFormat = fOutputFormat = 0;
  fIntent = fFlags = 0;
}

void TIEICC::LoadFromBuffer(const void* buffer, int32_t bufferlen) {
  Clear();
  if (buffer && bufferlen > 0) {
    const uint8_t* p = static_cast<const uint8_t*>(buffer);
    fRaw.assign(p, p + bufferlen);
  }
  OpenProfile();
}

void TIEICC::Assign(const TIEICC* source) {
  if (!source || source == this) return;
  std::vector<uint8_t> raw = source->fRaw;
  Clear();
  fRaw = std::move(raw);
  OpenProfile();
}

void TIEICC::Assign_sRGBProfile() {
  Clear();
  fProfile = cmsCreate_sRGBProfile();
}

bool TIEICC::InitTransform(TIEICC& Destination, uint32_t InputFormat, uint32_t OutputFormat, int32_t Intent,
                           int32_t Flags) {
  if (!fTransform || InputFormat != fInputFormat || OutputFormat != fOutputFormat || Intent != fIntent ||
      Flags != fFlags) {
    FreeTransform();
    fInputFormat = InputFormat;
    fOutputFormat = OutputFormat;
    fIntent = Intent;
    fFlags = Flags;
    if (fProfile && Destination.fProfile)
      fTransform = cmsCreateTransform(static_cast<cmsHPROFILE>(fProfile), InputFormat,
                                      static_cast<cmsHPROFILE>(Destination.fProfile), OutputFormat,
                                      cmsUInt32Number(Intent), cmsUInt32Number(Flags));
  }
  return fTransform != nullptr;
}

void TIEICC::FreeTransform() {
  if (fTransform) {
    cmsDeleteTransform(static_cast<cmsHTRANSFORM>(fTransform));
    fApplied = true;
  }
  fTransform = nullptr;
}

bool TIEICC::Transform(TIEICC& Destination, uint32_t InputFormat, uint32_t OutputFormat, int32_t Intent,
                       int32_t Flags, const void* InputBuffer, void* OutputBuffer, int32_t ImageWidth) {
  const bool ok = InitTransform(Destination, InputFormat, OutputFormat, Intent, Flags);
  if (ok && ImageWidth > 0)
    cmsDoTransform(static_cast<cmsHTRANSFORM>(fTransform), InputBuffer, OutputBuffer, cmsUInt32Number(ImageWidth));
  return ok;
}
