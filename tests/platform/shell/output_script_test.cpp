/*
 * Checks the script text that carries raw terminal bytes to the page. A small decoder turns the
 * string literal back into character codes, so the tests compare bytes in with codes out and do
 * not pin how each byte is escaped. A second test limits how much the escaping may add.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/shell/protocol.hpp"

namespace quorvel::platform::shell::protocol {
namespace {

// The character codes of the string literal after `"bytes": "`, read as a script would read it.
std::string codes_of_bytes_literal(const std::string& script) {
  const std::string key = "\"bytes\": \"";
  std::size_t i = script.find(key);
  EXPECT_NE(i, std::string::npos) << script;
  i += key.size();
  std::string codes;
  while (i < script.size() && script[i] != '"') {
    unsigned char c = static_cast<unsigned char>(script[i]);
    if (c == '\\') {
      char e = script[i + 1];
      if (e == 'x') {
        // A hex escape has two digits: \x1b gives 0x1b, and all four characters are consumed.
        codes += static_cast<char>(std::stoi(script.substr(i + 2, 2), nullptr, 16));
        i += 4;
        continue;
      }
      // Any other escaped character stands for itself, which covers the quote and the backslash.
      codes += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
      i += 2;
    } else if (c >= 0x80) {
      // Two bytes of UTF-8 for one code from 0x80 to 0xff; nothing longer may appear.
      EXPECT_TRUE(c == 0xc2 || c == 0xc3) << static_cast<int>(c);
      // For example c2 94 gives 0x80 | 0x14 = 0x94, and c3 a9 gives 0xc0 | 0x29 = 0xe9.
      codes += static_cast<char>(((c & 0x1f) << 6) | (static_cast<unsigned char>(script[i + 1]) & 0x3f));
      i += 2;
    } else {
      EXPECT_GE(c, 0x20) << "a raw control character in the script";
      codes += static_cast<char>(c);
      i += 1;
    }
  }
  // The loop stops at the first bare quote. Had a quote in the data gone unescaped, more than the
  // closing of the call would be left here.
  EXPECT_EQ(script.substr(i), "\"});");
  return codes;
}

TEST(OutputScript, EveryByteValueComesBackAsTheCharacterOfItsCode) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string random;
  for (int i = 0; i < 100000; ++i) random += static_cast<char>(rng() & 0xff);
  for (const std::string& bytes : {all, random, std::string("plain text\r\n\x1b[32mgreen\x1b[0m \"quoted\" \\ \xe2\x94\x80"),
                                   std::string()}) {
    const std::string script = output_script("pty:output", "s-1", bytes);
    EXPECT_TRUE(script.starts_with(
        "window.__quorvelHost && window.__quorvelHost.emit(\"pty:output\", {\"sessionId\": \"s-1\", \"bytes\": \""));
    EXPECT_EQ(codes_of_bytes_literal(script), bytes);
  }
}

TEST(OutputScript, TextStaysNearlyItsOwnSizeAndNamesAreQuoted) {
  std::string text;
  while (text.size() < 90000) text += "\x1b[32m00001234\x1b[0m the quick brown fox jumps over the lazy dog\r\n";
  // One line of the sample is 63 bytes. Two escape characters at four characters each and \r\n at
  // two each make it 71, about 13 percent more; six-character escapes would break the limit.
  EXPECT_LT(output_script("pty:output", "s", text).size(), text.size() * 115 / 100);
  const std::string script = output_script("pty:output", "a\"b</script>", "x");
  EXPECT_NE(script.find("{\"sessionId\": \"a\\\"b</script>\""), std::string::npos) << script;
}

}  // namespace
}  // namespace quorvel::platform::shell::protocol
