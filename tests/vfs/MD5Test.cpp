#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "tests/support/TestSupport.h"
#include "vfs/CryptographyTools.h"

namespace md5_test {

namespace {

// The test suite published with RFC 1321.
TEST(MD5Test, RFC1321TestSuite) {
  struct Case {
    const char* text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CalcStringMD5(c.text), c.digest) << '"' << c.text << '"';
    EXPECT_EQ(CalcAnsiStringMD5(c.text), c.digest) << '"' << c.text << '"';
  }
}

TEST(MD5Test, TextIsHashedAsUTF8) {
  // U+00E4 is the two bytes C3 A4 in UTF-8; its Windows-1252 byte E4 hashes differently.
  EXPECT_EQ(CalcStringMD5("\xC3\xA4"), DigestToHex(MD5Buffer("\xC3\xA4", 2)));
  EXPECT_EQ(CalcStringMD5("\xC3\xA4"), "8419b71c87a225a2c70b50486fbee545");
  EXPECT_NE(CalcAnsiStringMD5("\xE4"), CalcStringMD5("\xC3\xA4"));
  std::string hex = CalcStringMD5("Grüße");
  EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(hex.size(), 32u);
}

TEST(MD5Test, DigestToHexOrder) {
  TMD5Digest d{};
  for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 17 + 10);
  EXPECT_EQ(DigestToHex(d), "0a1b2c3d4e5f708192a3b4c5d6e7f809");
}

// Feeding a message in pieces gives the same digest as one call, whatever the piece sizes
// and wherever they meet the 64-byte blocks and the padding boundary at 56.
TEST(MD5Test, IncrementalUpdatesMatchOneCall) {
  std::mt19937 rng(1321);
  for (size_t length : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 4097u}) {
    std::string data(length, '\0');
    for (char& ch : data) ch = char(rng());
    TMD5Digest whole = MD5Buffer(data.data(), data.size());
    for (size_t piece : {1u, 3u, 63u, 64u, 65u}) {
      TMD5Context ctx;
      MD5Init(ctx);
      for (size_t pos = 0; pos < length; pos += piece)
        MD5Update(ctx, data.data() + pos, std::min(piece, length - pos));
      TMD5Digest d;
      MD5Final(d, ctx);
      EXPECT_EQ(d, whole) << "length " << length << " piece " << piece;
      EXPECT_EQ(ctx.State[0], 0u) << "context cleared";
      EXPECT_EQ(ctx.BufLen, 0u);
    }
  }
}

// An independent oracle: md5sum over a generated file of a few megabytes.
TEST(MD5Test, AgreesWithMd5sum) {
  testsupport::TempDir dir;
  std::mt19937 rng(4124);
  std::string data(3 * 1024 * 1024 + 37, '\0');
  for (char& ch : data) ch = char(rng());
  std::string path = dir.File("data.bin");
  testsupport::WriteFile(path, data);

  std::string cmd = "/usr/bin/md5sum '" + path + "'";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[128] = {};
  ASSERT_NE(fgets(buf, sizeof buf, p), nullptr);
  ASSERT_EQ(pclose(p), 0);
  std::string expected(buf, 32);
  EXPECT_EQ(CalcAnsiStringMD5(data), expected);
}

}  // namespace

}  // namespace md5_test
