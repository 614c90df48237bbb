/*
 * Checks the Z85 codec both ways, four bytes to five characters and back, and that lengths or
 * characters with no such mapping give a result that tests false.
 */
#include "support/z85.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

namespace quarnel::support {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Z85, RfcTestVector) {
  const Bytes bytes = {0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
  EXPECT_EQ(z85_encode(bytes), "HelloWorld");
  EXPECT_EQ(z85_decode("HelloWorld"), bytes);
}

TEST(Z85, BoundaryValuesAndEmptyInput) {
  EXPECT_EQ(z85_encode(Bytes{}), "");
  EXPECT_EQ(z85_decode(""), Bytes{});
  EXPECT_EQ(z85_encode(Bytes{0, 0, 0, 0}), "00000");
  // 2^32 - 1 is the largest value a group may hold: digits 82 23 54 12 0.
  EXPECT_EQ(z85_encode(Bytes{0xFF, 0xFF, 0xFF, 0xFF}), "%nSc0");
  EXPECT_EQ(z85_decode("%nSc0"), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(Z85, KeyRoundTripIsTwentyCharacters) {
  Bytes key(16);
  std::iota(key.begin(), key.end(), std::uint8_t{0xF0});  // wraps through 0xFF into low bytes
  const auto text = z85_encode(key);
  // Four groups of four bytes become four groups of five characters, 4 * 5 = 20. The assertion
  // stops the test before the dereferences below.
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 20u);
  EXPECT_EQ(z85_decode(*text), key);
}

TEST(Z85, RejectsBadInput) {
  for (std::size_t n : {1u, 2u, 3u, 5u, 7u}) EXPECT_FALSE(z85_encode(Bytes(n))) << n << " bytes";
  for (const char* text : {"Hell", "HelloWorl", "Hello World", "Hello\"orld", "Hell~", "Hell,",
                           "%nSc1",   // one above 2^32 - 1
                           "#####"})  // the largest five digits, far beyond 32 bits
    EXPECT_FALSE(z85_decode(text)) << text;
  // The explicit length 5 keeps the NUL in the string; without it the text would end at "Hell" and
  // be refused for its length instead.
  EXPECT_FALSE(z85_decode(std::string("Hell\0", 5))) << "NUL";
  EXPECT_FALSE(z85_decode("Hell\xC3")) << "non-ASCII";
}

}  // namespace
}  // namespace quarnel::support
