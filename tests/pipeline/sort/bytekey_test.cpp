// Byte keys order as the bytes do: texts around the lengths of the numbers they are compared by,
// zeros and high bytes inside them, beginnings of longer texts.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/sort/sortkeys.h"

namespace {

TEST(ByteKey, OrdersAndEqualsAsTheUnsignedBytes) {
  using namespace std::string_literals;
  const std::vector<std::string> texts = {
      ""s,
      "\0"s,
      "\0\0"s,
      "A"s,
      "A\0"s,
      "A\0B"s,
      "ABCDEFG"s,
      "ABCDEFGH"s,
      "ABCDEFGH\0"s,
      "ABCDEFGHI"s,
      "ABCDEFGH\xFF"s,
      "ABCDEFGHIJKLMNO"s,
      "ABCDEFGHIJKLMNOP"s,
      "ABCDEFGHIJKLMNOP\0"s,
      "ABCDEFGHIJKLMNOPQ"s,
      "ABCDEFGHIJKLMNOQ"s,
      "ABCDEFGHIJKLMNOP\x01"s,
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ"s,
      "ABCDEFGHIJKLMNOPQRSTUVWXYz"s,
      "\x80"s,
      "\xFF\xFE"s,
      "a"s,
      "holiday-1.txt"s,
      "holiday-10.txt"s,
  };
  for (const std::string& a : texts) {
    for (const std::string& b : texts) {
      const ByteKey ka{std::string_view(a)}, kb{std::string_view(b)};
      EXPECT_EQ(ka < kb, std::string_view(a) < std::string_view(b))
          << testing::PrintToString(a) << " " << testing::PrintToString(b);
      EXPECT_EQ(ka == kb, a == b) << testing::PrintToString(a) << " " << testing::PrintToString(b);
    }
  }
}

}  // namespace
