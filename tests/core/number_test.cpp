// The strict rule of a whole decimal number, shared by the settings, the
// options and the project's own files: a table of texts and bounds.
#include "core/number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct decimal_case {
  const char* text;
  int64_t low, high;
  bool whole;
  int64_t value;
};

TEST(WholeDecimal, DigitsOnlyWithinTheBounds) {
  const decimal_case cases[] = {
      {"0", 0, 65535, true, 0},
      {"3600", 0, 65535, true, 3600},
      {"65535", 0, 65535, true, 65535},
      {"65536", 0, 65535, false, 0},
      {"0003600", 0, 65535, true, 3600},
      {"", 0, 65535, false, 0},
      {" 80", 0, 65535, false, 0},
      {"80 ", 0, 65535, false, 0},
      {"+80", 0, 65535, false, 0},
      {"-1", 0, 65535, false, 0},
      {"-0", 0, 65535, false, 0},  // no sign where none can be below 0
      {"8O", 0, 65535, false, 0},
      {"0x10", 0, 65535, false, 0},
      {"1", 1, 1, true, 1},
      {"0", 1, 256, false, 0},
      {"-5", -10, 10, true, -5},
      {"-10", -10, 10, true, -10},
      {"-11", -10, 10, false, 0},
      {"-", -10, 10, false, 0},
      {"--1", -10, 10, false, 0},
      {"5", -10, -1, false, 0},
      {"4294967295", 0, UINT32_MAX, true, UINT32_MAX},
      {"4294967296", 0, UINT32_MAX, false, 0},
      {"9223372036854775807", 0, INT64_MAX, true, INT64_MAX},
      {"9223372036854775808", 0, INT64_MAX, false, 0},
      {"99999999999999999999999", 0, INT64_MAX, false, 0},
      {"-9223372036854775808", INT64_MIN, 0, true, INT64_MIN},
      {"-9223372036854775809", INT64_MIN, 0, false, 0},
  };
  for (const decimal_case& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\"");
    int64_t value = 12345;
    EXPECT_EQ(whole_decimal(c.text, c.low, c.high, &value), c.whole);
    EXPECT_EQ(value, c.whole ? c.value : 12345);  // left alone when refused
  }
  int64_t value = 0;
  EXPECT_FALSE(whole_decimal(nullptr, 0, 10, &value));
}

TEST(WholeDecimal, AFieldOfALine) {
  const char* line = "12 34";
  int64_t value = 0;
  EXPECT_TRUE(whole_decimal(line, 2, 0, 99, &value));
  EXPECT_EQ(value, 12);
  EXPECT_FALSE(whole_decimal(line, 3, 0, 99, &value));  // the blank is no digit
  EXPECT_FALSE(whole_decimal(line, 0, 0, 99, &value));
  EXPECT_TRUE(whole_decimal(line + 3, 2, 0, 99, &value));
  EXPECT_EQ(value, 34);
}

}  // namespace
