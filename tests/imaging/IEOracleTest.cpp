// Our encoders and colour formulas against independent implementations: python's base64
// module and coreutils base64, python's Ascii85 encoder, a small Python decoder of the
// PostScript run-length format, and a numpy version of the CIELab formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <sstream>

#include "imaging/core/color/IEColorSpace.h"
#include "imaging/core/util/IEStreams.h"
#include "imaging/core/util/IEUtils.h"
#include "tests/imaging/ImagingTestSupport.h"
#include "tests/support/TestSupport.h"

namespace ie_oracle_test {

using namespace imagingtest;

namespace {

const std::string Python = testsupport::Python();

// The same seed gives the same bytes on every run, because the mt19937 sequence is fixed by the
// C++ standard, so a failing size can be reproduced. With runs set, each byte drawn is repeated 1
// to 200 times and about a third of the draws become zero, which gives the encoders long repeats
// and groups of zero bytes. The last run is cut so that the result has exactly n bytes.
std::string RandomBytes(size_t n, unsigned seed, bool runs = false) {
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    char c = char(rng() & 0xFF);
    size_t len = runs ? 1 + rng() % 200 : 1;
    if (runs && rng() % 3 == 0) c = 0;
    s.append(std::min(len, n - s.size()), c);
  }
  return s;
}

// A command that fails is reported with its text, but whatever it printed is still returned: the
// function has a result, so it can't use an ASSERT, and the caller's comparison goes on.
std::string Oracle(const std::string& cmd) {
  int status = 0;
  std::string out = RunCommand(cmd, status);
  EXPECT_EQ(status, 0) << cmd;
  return out;
}

std::string WithoutCR(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '\r'), s.end());
  return s;
}

}  // namespace

TEST(IEOracle, Base64MatchesPythonAndCoreutils) {
  testsupport::TempDir dir;
  // The sizes sit on the edges of the format: no input at all, one and two bytes (padding), a full
  // group of three, then 57 bytes, which fill one line exactly (57 / 3 * 4 = 76 characters), and
  // 58, which start a second line.
  for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(57), size_t(58), size_t(1000), size_t(200001)}) {
    const std::string data = RandomBytes(n, unsigned(n) + 1);
    const std::string in = dir.File("in.bin");
    testsupport::WriteFile(in, data);
    TIEMemStream src(data.data(), int64_t(data.size()));
    TMemoryStream enc;
    Base64EncodeStream(src, enc, 76);
    const std::string ours = MemBytes(enc);
    // Lines end with CR LF, every one of them.
    EXPECT_EQ(WithoutCR(ours).size() + std::count(ours.begin(), ours.end(), '\n'), ours.size()) << n;

    // encodebytes breaks after 76 characters and ends each line, the last one too, with a bare LF.
    // Dropping the CRs from our text is therefore enough to compare the two whole.
    const std::string py = Oracle(Python + " -c 'import base64,sys; sys.stdout.write(base64.encodebytes(open(\"" +
                               in + "\",\"rb\").read()).decode())'");
    EXPECT_EQ(WithoutCR(ours), py) << n;
    const std::string gnu = Oracle("/usr/bin/base64 -w 76 " + in);
    EXPECT_EQ(WithoutCR(ours), gnu) << n;

    // Python's unwrapped text decodes to the original.
    const std::string flat = Oracle(Python + " -c 'import base64,sys; sys.stdout.write(base64.b64encode(open(\"" +
                                 in + "\",\"rb\").read()).decode())'");
    // The decoder is fed Python's text and not ours, so a mistake shared by our encoder and
    // decoder can't cancel out.
    TIEMemStream text(flat.data(), int64_t(flat.size()));
    TMemoryStream dec;
    Base64DecodeStream(text, dec);
    EXPECT_EQ(MemBytes(dec), data) << n;
  }
}

TEST(IEOracle, Ascii85DigitsMatchPython) {
  testsupport::TempDir dir;
  for (size_t n : {size_t(1), size_t(4), size_t(7), size_t(8), size_t(1001), size_t(5000)}) {
    const std::string data = RandomBytes(n, unsigned(n) * 3, true);
    testsupport::WriteFile(dir.File("in.bin"), data);
    // Five digits for four bytes, then two bytes of line break for each 75 digits (60 input bytes,
    // hence n / 30). The 16 covers rounding, a partial last group and the end mark: n = 1 gives 17
    // bytes for two digits and the four closing characters.
    std::vector<uint8_t> out(n * 5 / 4 + n / 30 + 16);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(data.data());
    uint8_t* dst = out.data();
    int32_t written = 0;
    int32_t len = Ascii85Encode(src, int32_t(n), dst, written);
    std::string ours(reinterpret_cast<char*>(out.data()), size_t(len));
    // This must stop the test on a shorter result, since size() - 4 would wrap around and substr
    // would throw.
    ASSERT_GE(ours.size(), 4u);
    EXPECT_EQ(ours.substr(ours.size() - 4), "~>\r\n");
    // No line is longer than 75 characters.
    size_t lineStart = 0;
    for (size_t p; (p = ours.find("\r\n", lineStart)) != std::string::npos; lineStart = p + 2) EXPECT_LE(p - lineStart, 75u);
    std::string digits = WithoutCR(ours.substr(0, ours.size() - 4));
    digits.erase(std::remove(digits.begin(), digits.end(), '\n'), digits.end());
    // The count handed back covers the digits alone, without line breaks or the end mark; a zero
    // group written as a single z counts as one.
    EXPECT_EQ(int32_t(digits.size()), written);
    // Without its options a85encode adds neither line breaks nor the <~ and ~> marks, and it
    // shortens four zero bytes to z, so it is compared with our bare digits.
    const std::string py = Oracle(Python + " -c 'import base64,sys; sys.stdout.write(base64.a85encode(open(\"" +
                               dir.File("in.bin") + "\",\"rb\").read()).decode())'");
    EXPECT_EQ(digits, py) << n;
  }
}

TEST(IEOracle, RunLengthDecodesWithAPostScriptDecoder) {
  testsupport::TempDir dir;
  // A length byte below 128 is followed by that many bytes plus one to copy, one above 128 by a
  // single byte to repeat 257 - n times, and 128 ends the data. So 254 'A' 0 'B' 128 reads as
  // AAAB. A missing end mark runs off the data and raises an error, which Oracle reports through
  // the exit status.
  const char* decoder =
      "import sys\n"
      "d=open(sys.argv[1],'rb').read(); o=bytearray(); i=0\n"
      "while True:\n"
      "  n=d[i]; i+=1\n"
      "  if n==128: break\n"
      "  if n<128: o+=d[i:i+n+1]; i+=n+1\n"
      "  else: o+=bytes([d[i]])*(257-n); i+=1\n"
      "assert i==len(d), 'bytes after end of data'\n"
      "sys.stdout.buffer.write(bytes(o))\n";
  testsupport::WriteFile(dir.File("dec.py"), decoder);
  // One code covers at most 128 bytes, so the 300 equal characters and the longer random inputs
  // need several. The short strings mix runs, pairs and single bytes in different orders.
  std::vector<std::string> inputs = {"AAAB", "ABCDEF", std::string(300, 'x'), "ABBA", "AABBCCDDEEF",
                                     RandomBytes(5000, 9, true), RandomBytes(1000, 10)};
  for (const auto& data : inputs) {
    std::vector<uint8_t> out(data.size() * 3 / 2 + 2);
    int32_t len = PSRunLengthEncode(reinterpret_cast<const uint8_t*>(data.data()), int32_t(data.size()), out.data());
    testsupport::WriteFile(dir.File("rle.bin"), std::string(reinterpret_cast<char*>(out.data()), size_t(len)));
    EXPECT_EQ(Oracle(Python + " " + dir.File("dec.py") + " " + dir.File("rle.bin")), data);
  }
}

TEST(IEOracle, CIELabMatchesNumpy) {
  testsupport::TempDir dir;
  // The script prints two tables split by a "--" line: RGB to Lab for 52 steps of each channel,
  // then Lab to RGB for 18 lightness and 16 by 16 a and b values. The forward results are
  // truncated towards zero and the backward ones rounded and clipped to 0..255, and the comparison
  // is exact.
  const char* script = R"PY(
import numpy as np, sys
v = np.arange(0, 256, 5, dtype=np.float64)
r, g, b = [a.ravel() for a in np.meshgrid(v, v, v, indexing='ij')]
def lin(c):
    c = c / 255.0
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)
R, G, B = lin(r), lin(g), lin(b)
X = (0.412453*R + 0.35758*G + 0.180423*B) / 0.95047
Y = 0.212671*R + 0.71516*G + 0.072169*B
Z = (0.019334*R + 0.119193*G + 0.950227*B) / 1.08883
f = lambda t: np.where(t > 0.008856, np.cbrt(t), 7.787*t + 16.0/116.0)
L = np.where(Y > 0.008856, 116*f(Y) - 16, 903.3*Y)
l = np.trunc(L*2.55).astype(np.int64) & 255
A = np.trunc(500*(f(X) - f(Y))).astype(np.int64)
Bb = np.trunc(200*(f(Y) - f(Z))).astype(np.int64)
# One formatted write of the whole table: a print a row takes seconds for these 140,608.
np.savetxt(sys.stdout, np.column_stack([r, g, b, l, A, Bb]).astype(np.int64), fmt='%d')
print('--', flush=True)
lv = np.arange(0, 256, 15, dtype=np.float64); av = np.arange(-128, 128, 16, dtype=np.float64)
ll, aa, bb = [a.ravel() for a in np.meshgrid(lv, av, av, indexing='ij')]
Lc = ll*100/255; fy = (Lc + 16)/116; fx = fy + aa/500; fz = fy - bb/200
inv = lambda t: np.where(t**3 > 0.008856, t**3, (t - 16.0/116.0)/7.787)
X = 0.95047*inv(fx); Y = inv(fy); Z = 1.08883*inv(fz)
Rr = 3.2406*X - 1.5372*Y - 0.4986*Z; Gg = -0.9689*X + 1.8758*Y + 0.0415*Z; Bz = 0.0557*X - 0.204*Y + 1.057*Z
def gam(v):
    v = np.where(v <= 0.0031308, 12.92*v, 1.055*np.power(np.maximum(v, 0), 1/2.4) - 0.055)
    return np.clip(np.rint(v*255), 0, 255).astype(np.int64)
np.savetxt(sys.stdout, np.column_stack([ll, aa, bb, gam(Rr), gam(Gg), gam(Bz)]).astype(np.int64), fmt='%d')
)PY";
  testsupport::WriteFile(dir.File("lab.py"), script);
  std::istringstream out(Oracle(Python + " " + dir.File("lab.py")));
  int forward = 0, backward = 0;
  std::string line;
  bool second = false;
  while (std::getline(out, line)) {
    if (line == "--") {
      second = true;
      continue;
    }
    std::istringstream f(line);
    int c[6];
    for (int& x : c) f >> x;
    if (!second) {
      TCIELab lab = RGBToCIELab(MakeRGB(uint8_t(c[0]), uint8_t(c[1]), uint8_t(c[2])));
      EXPECT_EQ(int(lab.l), c[3]) << line;
      // The table holds a and b as plain integers, so they are first wrapped to a signed byte, as
      // the record stores them: 130 would compare as -126.
      EXPECT_EQ(int(lab.a), int(int8_t(uint8_t(c[4] & 255)))) << line;
      EXPECT_EQ(int(lab.b), int(int8_t(uint8_t(c[5] & 255)))) << line;
      ++forward;
    } else {
      TRGB rgb = CIELabToRGB(TCIELab{uint8_t(c[0]), int8_t(c[1]), int8_t(c[2])});
      EXPECT_EQ(int(rgb.r), c[3]) << line;
      EXPECT_EQ(int(rgb.g), c[4]) << line;
      EXPECT_EQ(int(rgb.b), c[5]) << line;
      ++backward;
    }
  }
  // Without these counts an empty or cut-off table would pass, as the loop would simply compare
  // fewer rows.
  EXPECT_EQ(forward, 52 * 52 * 52);
  EXPECT_EQ(backward, 18 * 16 * 16);
}

}  // namespace ie_oracle_test
