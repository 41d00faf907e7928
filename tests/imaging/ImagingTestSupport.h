// Helpers of the image-library tests: test streams that misbehave in controlled ways and
// a runner for the independent command-line oracles.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "framework/Classes.h"
#include "imaging/core/IEBaseTypes.h"

namespace imagingtest {

// A memory stream that claims a size larger than the bytes it delivers, or delivers at
// most MaxPerRead bytes per call: the shapes of truncated files and slow devices.
class TShortReadStream : public TMemoryStream {
 public:
  TShortReadStream(const std::string& bytes, int64_t claimedSize, int32_t maxPerRead)
      : FClaimed(claimedSize), FMaxPerRead(maxPerRead) {
    TMemoryStream::Write(bytes.data(), int32_t(bytes.size()));
    TMemoryStream::Seek(0, soBeginning);
  }
  int32_t Read(void* buffer, int32_t count) override {
    ++Reads;
    return TMemoryStream::Read(buffer, std::min(count, FMaxPerRead));
  }
  int64_t GetSize() override { return FClaimed; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    if (origin == soEnd) return TMemoryStream::Seek(FClaimed + offset, soBeginning);
    return TMemoryStream::Seek(offset, origin);
  }
  int32_t Reads = 0;

 private:
  int64_t FClaimed;
  int32_t FMaxPerRead;
};

// Records the size of every Write and accepts at most Capacity bytes in all (a full disk).
class TRecordingStream : public TMemoryStream {
 public:
  explicit TRecordingStream(int64_t capacity = INT64_MAX) : FCapacity(capacity) {}
  int32_t Write(const void* buffer, int32_t count) override {
    Writes.push_back(count);
    int64_t room = FCapacity - GetSize();
    int32_t n = int32_t(std::max<int64_t>(0, std::min<int64_t>(count, room)));
    return n > 0 ? TMemoryStream::Write(buffer, n) : 0;
  }
  std::string Bytes() { return std::string(static_cast<const char*>(Memory()), size_t(GetSize())); }
  std::vector<int32_t> Writes;

 private:
  int64_t FCapacity;
};

inline std::string MemBytes(TMemoryStream& s) {
  return std::string(static_cast<const char*>(s.Memory()), size_t(s.GetSize()));
}

// Runs a shell command; returns its standard output and sets the exit status.
inline std::string RunCommand(const std::string& cmd, int& status) {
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

inline std::string Pattern(size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = char((i * seed + i / 251 + seed) & 0xFF);
  return s;
}

// A whole file's bytes ('' when it cannot be read).
inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return {};
  // Through the stream's buffer in blocks: a character at a time through its iterator cost
  // the tests that read back large files more than their own checks.
  std::ostringstream bytes;
  bytes << f.rdbuf();
  return bytes.str();
}

// Runs a shell command that must succeed; its standard output.
inline std::string Sh(const std::string& cmd) {
  int st = 0;
  std::string out = RunCommand(cmd, st);
  EXPECT_EQ(st, 0) << cmd;
  return out;
}

// A PNM (P5/P6) file's pixels and size.
struct Pnm {
  int w = 0, h = 0, c = 0;
  std::string px;
};
inline Pnm ParsePnm(const std::string& b) {
  Pnm r;
  std::istringstream in(b);
  std::string magic;
  int maxv = 0;
  in >> magic >> r.w >> r.h >> maxv;
  in.get();
  r.c = magic == "P6" ? 3 : 1;
  r.px = b.substr(size_t(in.tellg()));
  return r;
}

// The pixel format the resampler tests use for a bit depth: 1, 8 and 16 gray, 48 and
// otherwise 24 RGB.
inline TIEPixelFormat FormatOfBits(int bits) {
  switch (bits) {
    case 1: return ie1g;
    case 8: return ie8g;
    case 16: return ie16g;
    case 48: return ie48RGB;
    default: return ie24RGB;
  }
}

}  // namespace imagingtest
