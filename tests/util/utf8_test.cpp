#include <gtest/gtest.h>

#include <string>

#include "util/utf8.hpp"

using namespace quorvel::util;

TEST(Utf8, ValidityFollowsTheWellFormedByteTable) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"\xC3\xA9", true},                 // é
      {"\xE2\x9C\x93", true},             // ✓
      {"\xF0\x9F\x98\x80", true},         // U+1F600
      {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
      {"\xC0\xAF", false},                // overlong '/'
      {"\xE0\x80\xAF", false},            // overlong
      {"\xED\xA0\x80", false},            // surrogate U+D800
      {"\xF4\x90\x80\x80", false},        // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\x80", false},                    // lone continuation
      {"\xE2\x9C", false},                // truncated
      {"a\xFF", false},
      // Past runs of eight ASCII bytes, read a word at a time: what follows is still checked.
      {"0123456789abcdef\xC3\xA9 and more ascii", true},
      {"0123456789abcdef\xFF", false},
      {"01234567\xE2\x9C", false},
      {"0123456\xE2\x9C\x93 89abcdef", true},
      {"0123456789abcdef01234\xC0\xAF", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
}

TEST(Utf8, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  EXPECT_EQ(lossy_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_utf8("\xE2\x9C" "A"), "\xEF\xBF\xBD" "A");            // one truncated sequence, one replacement
  EXPECT_EQ(lossy_utf8("\xF0\x9F\x98"), "\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");         // C0 never starts a sequence
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(lossy_utf8("ok \xE2\x9C\x93"), "ok \xE2\x9C\x93");
}

TEST(Utf8, TrimUsesUnicodeWhiteSpaceAndTrimAsciiDoesNot) {
  EXPECT_EQ(trim("\xE3\x80\x80 \t x y \xC2\xA0\n"), "x y");   // ideographic space, no-break space
  EXPECT_EQ(trim("\xC2\x85x\xE2\x80\xA8"), "x");                // next line, line separator
  EXPECT_EQ(trim("   "), "");
  EXPECT_EQ(trim("\xFF "), "\xFF");                             // invalid bytes are kept
  EXPECT_EQ(trim_copy(" a "), "a");
  EXPECT_EQ(trim_start("\xC2\xA0 x \xC2\xA0"), "x \xC2\xA0");
  EXPECT_EQ(trim_end("\xC2\xA0 x \xC2\xA0\r"), "\xC2\xA0 x");
  EXPECT_EQ(trim_end("\xE2\x80\x94"), "\xE2\x80\x94");          // em dash is not white space
  EXPECT_EQ(trim_ascii(" \t\r\n\fx\f"), "x");
  EXPECT_EQ(trim_ascii("\xC2\xA0x\v"), "\xC2\xA0x\v");
}

TEST(Utf8, DecodesAndEncodesCodePoints) {
  char32_t cp = 0;
  EXPECT_EQ(decode_utf8("\xF0\x9F\x98\x80", 0, cp), 4u);
  EXPECT_EQ(cp, U'\U0001F600');
  EXPECT_EQ(decode_utf8("\xED\xA0\x80", 0, cp), 0u);
  std::string out;
  append_utf8(out, U'\u00E9');
  append_utf8(out, 0xD800);  // a surrogate cannot be encoded
  EXPECT_EQ(out, "\xC3\xA9\xEF\xBF\xBD");
}

TEST(Utf8, CharCountCountsCodePointsAndEachInvalidSubpartOnce) {
  EXPECT_EQ(char_count(""), 0u);
  EXPECT_EQ(char_count("abc"), 3u);
  EXPECT_EQ(char_count("a\xE2\x80\x94" "b"), 3u);        // em dash is one character
  EXPECT_EQ(char_count("\xF0\x9F\x98\x80"), 1u);
  EXPECT_EQ(char_count("\xE2\x9C" "A"), 2u);             // as lossy_utf8 would render it
  EXPECT_EQ(char_count("\xC0\xAF"), 2u);
}

TEST(Utf8, LowerAsciiChangesOnlyAsciiLetters) {
  EXPECT_EQ(lower_ascii("AbC-\xC3\x89 Z"), "abc-\xC3\x89 z");  // É stays
}
