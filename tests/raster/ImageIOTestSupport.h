// Helpers of the image loader and saver tests: the services the loaders reach, pictures
// made by an independent writer (Python's imaging library), little-endian byte builders
// and allocators that count and refuse.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "framework/InterfaceFactory.h"
#include "framework/StreamImp.h"
#include "raster/Bitmap32Imp.h"
#include "raster/ImageLoader.h"
#include "raster/ImageSaver.h"
#include "tests/support/TestSupport.h"
#include "vfs/FileAccessTools.h"

namespace imageiotest {

// The services a load reaches: file access, bitmaps and resource streams.
inline void RegisterServices() {
  static bool done = false;
  if (done) return;
  done = true;
  IPtr<IFileAccess> existing;
  if (!GetFileAccess(existing)) RegisterFileAccessService();
  RegisterBitmap32Classes();
  RegisterOnDemandByTypeInfo<IResourceStream>(IPtr<ICreator>(New<TIResourceStreamCreator>()), HInstance);
  InitializeImageLoaders();
  InitializeImageSavers();
}

inline std::string Run(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  status = ::pclose(p);
  return out;
}

// Runs a Python snippet with the system's interpreter (which has the imaging library);
// the snippet sees the variable "out" (a file name) and writes its picture there.
inline std::string MakePicture(const testsupport::TempDir& Dir, const std::string& Name, const std::string& Code) {
  const std::string file = Dir.File(Name);
  const std::string script = Dir.File(Name + ".py");
  testsupport::WriteFile(script, "from PIL import Image\nimport sys\nout = sys.argv[1]\n" + Code + "\n");
  int status = 0;
  Run(testsupport::Python() + " '" + script + "' '" + file + "' 2>&1", status);
  EXPECT_EQ(status, 0) << Code;
  return testsupport::ReadFile(file);
}

// Little-endian byte building.
struct TBytes {
  std::string S;
  TBytes& U8(uint32_t v) {
    S.push_back(char(v & 0xFF));
    return *this;
  }
  TBytes& U16(uint32_t v) { return U8(v).U8(v >> 8); }
  TBytes& U32(uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  TBytes& Raw(const std::string& r) {
    S += r;
    return *this;
  }
  TBytes& Zeros(size_t n) {
    S.append(n, '\0');
    return *this;
  }
};

// A memory stream holding Bytes, positioned at 0.
inline std::unique_ptr<TMemoryStream> StreamOf(const std::string& Bytes) {
  auto s = std::make_unique<TMemoryStream>();
  if (!Bytes.empty()) s->WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
  s->SetPosition(0);
  return s;
}

// An allocator over its own buffer that records every request and refuses the first
// Refusals of them. New memory is filled with Fill.
struct TCountingAllocator {
  std::vector<TImageAllocatorOptions> Requests;
  std::vector<uint32_t> Pixels;
  int32_t Refusals = 0;
  uint32_t Fill = 0xAAAAAAAAu;
  TImageAllocator Allocator() {
    return [this](const TImageAllocatorOptions& o, void*& Bits) -> bool {
      Requests.push_back(o);
      Bits = nullptr;
      if (Refusals > 0) {
        --Refusals;
        return false;
      }
      Pixels.assign(size_t(o.PitchBytes / 4) * size_t(o.Height), Fill);
      Bits = Pixels.data();
      return true;
    };
  }
};

// Loads Bytes as Ext into a new bitmap; nil when it does not load.
inline IPtr<IBitmap32> Load(const std::string& Bytes, const std::string& Ext, TImageLoadError* Error = nullptr,
                            int32_t DesiredW = 0, int32_t DesiredH = 0) {
  auto s = StreamOf(Bytes);
  TImageLoader l;
  l.SetStream(s.get(), Ext);
  l.SetDesiredSize(DesiredW, DesiredH);
  IPtr<IBitmap32> b = l.LoadAsBitmap32();
  if (Error) *Error = l.LoadError();
  return b;
}

}  // namespace imageiotest
