// ieconv's GIF and Photoshop road: frames, layers and the formats that carry them.
//
//   ieconv [-frame N] [-raw] [-layers] IN OUT
//       IN .gif (frame N as stored, -raw; composing frames is not offered; prints
//       "frames N" and one "comment TEXT" line per comment), .psd, .psb
//       (the merged image; with -layers the layers too) or .png; OUT .png (RGBA), .gif,
//       .psd or .psb. With -layers and a PNG output each layer is also written as
//       OUT-stem.K.png and listed on stdout as "K name x y width height mask visible".
//       With -layers and a Photoshop output the layers are written into it.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/SaveFile.h"
#include "framework/SysUtils.h"
#include "imaging/core/bitmap/IEBitmap.h"
#include "imaging/core/layer/IELayer.h"
#include "imaging/io/gif/IEGIF.h"
#include "imaging/io/imagingio.h"
#include "imaging/io/png/pngfilt.h"
#include "imaging/io/png/pngfiltw.h"
#include "imaging/io/psd/IEPSD.h"
#include "tools/tool_usage.h"

namespace {

const char kIeconvLayersUsage[] =
    "usage: ieconv [-frame N] [-raw] [-layers] IN.gif|IN.psd|IN.psb|IN.png OUT.png|OUT.gif|OUT.psd|OUT.psb\n";

std::string Lower(std::string e) {
  for (char& c : e) c = char(std::tolower(static_cast<unsigned char>(c)));
  return e;
}
std::string ExtOf(const std::string& n) {
  const size_t d = n.rfind('.');
  return d == std::string::npos ? "" : Lower(n.substr(d + 1));
}

struct TProgress {
  std::atomic<bool> aborting{false};
  TProgressRec rec;
  TProgress() { rec.Aborting = &aborting; }
};

// RGBA PNG (or RGB when the picture has no alpha) of any bitmap.
bool WritePNG(const std::string& name, TIEBitmap& b) {
  if (b.PixelFormat() != ie24RGB) b.SetPixelFormat(ie24RGB);
  TIOParamsVals p;
  p.SamplesPerPixel = 3;
  p.BitsPerSample = 8;
  TIEMask mask;
  TIEBitmap* alpha = b.AlphaChannelOpt();
  const bool withAlpha = alpha && !alpha->Full();
  if (withAlpha) alpha->CopyToTIEMask(&mask);
  TProgress pr;
  TSaveFile::Save(name, [&](TStream& f) {
    EncodePNGStream(f, &b, p, withAlpha ? &mask : nullptr, pr.rec);
    if (pr.aborting) throw Exception("cannot write " + name);
  });
  return true;
}

}  // namespace

bool IsLayersRoad(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i], e = ExtOf(a);
    if (a == "-frame" || a == "-raw" || a == "-layers" || e == "gif" || e == "psd" || e == "psb") return true;
  }
  return false;
}

int RunLayersRoad(int argc, char** argv) {
  int frame = 0;
  bool raw = false, withLayers = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "-frame" && i + 1 < argc) frame = int(toolusage::IntArg(a, argv[++i], 0, INT32_MAX));
    else if (a == "-raw") raw = true;
    else if (a == "-layers") withLayers = true;
    else if (!a.empty() && a[0] == '-')
      return toolusage::WrongArgument("ieconv", (a + ": not an option of this road").c_str());
    else files.push_back(a);
  }
  if (files.size() != 2) return toolusage::WrongUsage(kIeconvLayersUsage);
  const std::string ie = ExtOf(files[0]), oe = ExtOf(files[1]);
  const bool inOk = ie == "gif" || ie == "psd" || ie == "psb" || ie == "png";
  const bool outOk = oe == "gif" || oe == "psd" || oe == "psb" || oe == "png";
  if (!inOk || !outOk) return toolusage::WrongUsage(kIeconvLayersUsage);
  // A Photoshop document or a PNG is one picture (its layers come with -layers): a frame
  // past it is refused, as the GIF reader's count refuses one past the last frame.
  if (frame > 0 && ie != "gif") {
    std::fprintf(stderr, "ieconv: %s: no frame %d (the file holds one image, 0)\n", files[0].c_str(), frame);
    return 1;
  }
  if (frame > 0 && !raw) {
    std::fprintf(stderr, "ieconv: frames after the first are given as stored only (-raw)\n");
    return 2;
  }
  try {
    TIEBitmap bmp;
    TIOParamsVals params;
    std::vector<TIELayer*> layers;
    struct TFree {
      std::vector<TIELayer*>& l;
      ~TFree() {
        for (TIELayer* x : l) delete x;
      }
    } freeLayers{layers};
    TProgress pr;
    {
      TFileStream src(files[0], fmOpenRead | fmShareDenyWrite);
      if (ie == "gif") {
        params.SetGIF_ImageIndex(frame);
        TIEMask* mask = nullptr;
        int32_t frames = 0;
        bmp.Allocate(1, 1, ie24RGB);
        DecodeGIFStream(src, &bmp, frames, params, pr.rec, false, mask, false);
        std::unique_ptr<TIEMask> owned(mask);
        // A frame past the last is no damage of the file: said as what it is.
        if (!pr.aborting && frame >= frames && frames > 0) {
          std::fprintf(stderr, "ieconv: %s: no frame %d (the file has %d frame%s, 0 to %d)\n", files[0].c_str(), frame,
                       frames, frames == 1 ? "" : "s", frames - 1);
          return 1;
        }
        if (!pr.aborting && frame >= frames) pr.aborting = true;
        std::printf("frames %d\n", frames);
        for (int32_t c = 0; c < params.GIF_Comments().GetCount(); ++c)
          std::printf("comment %s\n", params.GIF_Comments().Get(c).c_str());
        if (mask && !pr.aborting) {
          TIEBitmap* a = bmp.AlphaChannel();
          for (int32_t y = 0; y < bmp.Height(); ++y)
            for (int32_t x = 0; x < bmp.Width(); ++x) a->SetPixels_ie8(x, y, uint8_t(mask->GetPixel(x, y)));
          a->SetFull(false);
        }
      } else if (ie == "png") {
        DecodePNGStream(src, &bmp, params, false, pr.rec);
      } else {
        params.IsNativePixelFormat = oe == "psd" || oe == "psb";
        DecodePSDStream(src, &bmp, params, pr.rec, withLayers, withLayers ? &layers : nullptr);
        // With layers the merged image is not read: it is drawn from nothing here, so the
        // document's own merged image is read in a second pass.
        if (withLayers && !pr.aborting) {
          src.SetPosition(0);
          TIOParamsVals p2;
          p2.IsNativePixelFormat = params.IsNativePixelFormat;
          DecodePSDStream(src, &bmp, p2, pr.rec, false, nullptr);
        }
      }
    }
    if (pr.aborting) {
      std::fprintf(stderr, "ieconv: cannot read %s\n", files[0].c_str());
      return 1;
    }
    pr.aborting = false;
    if (oe == "png") {
      if (!WritePNG(files[1], bmp)) return 1;
      if (withLayers) {
        const std::string stem = files[1].substr(0, files[1].size() - 4);
        for (size_t k = 0; k < layers.size(); ++k) {
          TIELayer* l = layers[k];
          std::printf("%zu %s %d %d %d %d %d %d\n", k, l->Name.c_str(), l->PosX, l->PosY, l->Bitmap->Width(),
                      l->Bitmap->Height(), l->IsMask ? 1 : 0, l->Visible ? 1 : 0);
          if (!WritePNG(stem + "." + std::to_string(k) + ".png", *l->Bitmap)) return 1;
        }
      }
      return 0;
    }
    TSaveFile::Save(files[1], [&](TStream& dst) {
      if (oe == "gif") {
        params.BitsPerSample = 8;
        EncodeGIFStream(dst, &bmp, params, pr.rec);
      } else {
        params.PSD_LargeDocumentFormat = oe == "psb";
        std::vector<TIELayer*> none;
        EncodePSDStream(dst, params, pr.rec, &bmp, withLayers ? layers : none);
      }
      if (pr.aborting) throw Exception("cannot write " + files[1]);
    });
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ieconv: %s\n", e.what());
    return 1;
  }
}
