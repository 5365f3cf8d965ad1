/*
 * Checks Go-style formatting: Sprintf's verbs and its markers for missing and extra operands, the
 * spacing rules of Sprint and Sprintln, and Quote's escapes.
 */
#include "platform/gofmt/sprintf.h"

#include <gtest/gtest.h>

#include "platform/gofmt/quote.h"

namespace senlo::gofmt {
namespace {

using namespace std::chrono_literals;

// Has a String() method, through which %v prints it.
struct Named {
  std::string String() const { return "named"; }
};

TEST(SprintfTest, Verbs) {
  const Error failure("boom");
  const Error* none = nullptr;
  EXPECT_EQ(Sprintf("config option:%v value:%v is less than min, using min:%v", "telemetryBatchSize", 0, 1),
            "config option:telemetryBatchSize value:0 is less than min, using min:1");
  EXPECT_EQ(Sprintf("%v %v %v %v", true, -3, 42u, 0.5), "true -3 42 0.5");
  // %v, %s and %w all print an Error's message, and a null Error pointer prints "<nil>".
  EXPECT_EQ(Sprintf("%v|%s|%w|%v", failure, failure, failure, none), "boom|boom|boom|<nil>");
  EXPECT_EQ(Sprintf("will exit after %v", 5s), "will exit after 5s");
  EXPECT_EQ(Sprintf("%v", std::vector<std::string>{"/a", "/b c"}), "[/a /b c]");
  EXPECT_EQ(Sprintf("%q and %v", "a\"b\n", Named{}), "\"a\\\"b\\n\" and named");
  EXPECT_EQ(Sprintf("%.2f%%", 12.345), "12.35%");
  EXPECT_EQ(Sprintf("%d %d", 1), "1 %!d(MISSING)");
  // An unused operand is appended after the text as "%!(EXTRA value)".
  EXPECT_EQ(Sprintf("x", 1), "x%!(EXTRA 1)");
}

TEST(SprintfTest, PrintSpacesOnlyBetweenNonTextOperands) {
  // Sprint puts a space only between two operands that are both not strings: "a","b" gives "ab",
  // 1,2 gives "1 2", and 2,"c" gives "2c"; Errors count as non-strings.
  EXPECT_EQ(Sprint("a", "b", 1, 2, "c"), "ab1 2c");
  EXPECT_EQ(Sprint(Error("x"), Error("y")), "x y");
  // Sprintln spaces every pair and ends with a newline, so no operands give "\n".
  EXPECT_EQ(Sprintln("a", "b", 1), "a b 1\n");
  EXPECT_EQ(Sprintln(), "\n");
}

TEST(QuoteTest, EscapesLikeGo) {
  EXPECT_EQ(Quote("tab\there"), "\"tab\\there\"");
  EXPECT_EQ(Quote("\x01\x7f"), "\"\\x01\\x7f\"");
  // A lone 0xff is not valid UTF-8, so it is escaped as a byte; é passes through as is, while
  // U+2028 is escaped.
  EXPECT_EQ(Quote("\xff"), "\"\\xff\"");
  EXPECT_EQ(Quote("\u00e9\u2028"), "\"\u00e9\\u2028\"");
}

}  // namespace
}  // namespace senlo::gofmt
