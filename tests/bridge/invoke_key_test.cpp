/*
 * Pins the contract of the invoke key: its Z85 text form, a reported error when random bytes
 * cannot be read, and comparison over the full length.
 */
#include "bridge/invoke_key.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "support/z85.hpp"

namespace quarnel::bridge {
namespace {

TEST(InvokeKey, TwentyZ85CharactersFromSixteenRandomBytes) {
  const auto first = generate_invoke_key();
  const auto second = generate_invoke_key();
  ASSERT_TRUE(first && second);
  // Z85 writes each four bytes as five characters, so 16 bytes become 16 / 4 * 5 = 20.
  EXPECT_EQ(first->size(), 20u);
  EXPECT_NE(*first, *second);
  const auto decoded = support::z85_decode(*first);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 16u);
  EXPECT_EQ(first->find_first_of("\"'\\"), std::string::npos);
}

TEST(InvokeKey, FailsWhenTheRandomSourceFails) {
  const auto key = generate_invoke_key([](void*, std::size_t) {
    errno = EIO;
    return -1;
  });
  ASSERT_FALSE(key);
  EXPECT_NE(key.error().find("random source"), std::string::npos);
}

TEST(InvokeKey, ComparisonIsExact) {
  EXPECT_TRUE(invoke_keys_equal("abc", "abc"));
  EXPECT_FALSE(invoke_keys_equal("abd", "abc"));
  // A prefix must not match, whichever side is shorter.
  EXPECT_FALSE(invoke_keys_equal("ab", "abc"));
  EXPECT_FALSE(invoke_keys_equal("abcd", "abc"));
  EXPECT_FALSE(invoke_keys_equal("", "abc"));
}

}  // namespace
}  // namespace quarnel::bridge
