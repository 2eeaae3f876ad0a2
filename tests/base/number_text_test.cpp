#include "base/number_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>

namespace zentor {
namespace {

TEST(NumberText, IntegersAreWholeDecimalNumbersInTheirRange) {
  struct Case {
    const char* text;
    std::optional<int64_t> value;
  };
  for (const Case& c : {Case{"0", 0}, Case{"42", 42}, Case{"-7", -7}, Case{"+3", std::nullopt},
                        Case{"2147483647", 2147483647}, Case{"-2147483648", INT32_MIN},
                        Case{"2147483648", std::nullopt}, Case{"", std::nullopt},
                        Case{"-", std::nullopt}, Case{"+-1", std::nullopt},
                        Case{"--1", std::nullopt}, Case{"+", std::nullopt},
                        Case{"-0", std::nullopt}, Case{"007", 7},
                        Case{"1a", std::nullopt}, Case{" 1", std::nullopt},
                        Case{"1 ", std::nullopt}, Case{"0x10", std::nullopt},
                        Case{"1.5", std::nullopt}}) {
    EXPECT_EQ(ParseInteger(c.text, INT32_MIN, INT32_MAX), c.value) << c.text;
  }
  EXPECT_EQ(ParseInteger("4", 0, 4), 4);
  EXPECT_EQ(ParseInteger("5", 0, 4), std::nullopt);
  EXPECT_EQ(ParseInteger("-1", 0, 4), std::nullopt);
  EXPECT_EQ(ParseInteger("99999999999999999999", INT64_MIN, INT64_MAX), std::nullopt);
}

TEST(NumberText, UnsignedNumbersTakeDecimalOrHexadecimal) {
  struct Case {
    const char* text;
    uint64_t max;
    std::optional<uint64_t> value;
  };
  for (const Case& c :
       {Case{"0", 10, 0}, Case{"10", 10, 10}, Case{"11", 10, std::nullopt},
        Case{"0x1F", 255, 31}, Case{"0X1f", 255, 31}, Case{"0x100", 255, std::nullopt},
        Case{"0x", 255, std::nullopt}, Case{"-1", 255, std::nullopt},
        Case{"0x-1", 255, std::nullopt}, Case{"+1", 255, std::nullopt},
        Case{"1 ", 255, std::nullopt}, Case{"", 255, std::nullopt},
        Case{"18446744073709551615", UINT64_MAX, UINT64_MAX},
        Case{"18446744073709551616", UINT64_MAX, std::nullopt}}) {
    EXPECT_EQ(ParseUnsigned(c.text, c.max), c.value) << c.text;
  }
}

TEST(NumberText, CLibraryReadingStopsAtTheFirstOtherCharacter) {
  struct Case {
    const char* text;
    int value;
  };
  for (const Case& c :
       {Case{"3", 3}, Case{"COM3", 0}, Case{"  12abc", 12}, Case{"\t-5", -5}, Case{"+7", 7},
        Case{"", 0}, Case{"-", 0}, Case{"9650", 9650}, Case{"99999999999", INT_MAX},
        Case{"-99999999999", INT_MIN}, Case{"-2147483648", INT_MIN},
        Case{"2147483647", INT_MAX}, Case{"000000000000000000042", 42}}) {
    EXPECT_EQ(CIntValue(c.text), c.value) << c.text;
  }
}

}  // namespace
}  // namespace zentor
