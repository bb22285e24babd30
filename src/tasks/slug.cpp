#include "tasks/slug.hpp"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "util/utf8.hpp"

namespace quorvel::tasks {
namespace {

// One transliterator for the process: building it loads rule data, which is slow. It is used
// under a lock so no assumption about its thread safety is needed.
struct Transliteration {
  std::mutex mutex;
  std::unique_ptr<icu::Transliterator> transliterator;

  Transliteration() {
    UErrorCode status = U_ZERO_ERROR;
    transliterator.reset(
        icu::Transliterator::createInstance(icu::UnicodeString("Any-Latin; Latin-ASCII"), UTRANS_FORWARD, status));
    if (U_FAILURE(status)) transliterator.reset();
  }
};

Transliteration& transliteration() {
  static Transliteration instance;
  return instance;
}

// The title in ASCII; what the transliteration cannot map becomes "[?]".
std::string to_ascii(std::string_view title) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(title.data(), static_cast<int32_t>(title.size())));
  Transliteration& t = transliteration();
  if (t.transliterator) {
    std::lock_guard lock(t.mutex);
    t.transliterator->transliterate(text);
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(text.length()));
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (c >= 0 && c < 0x80) out += static_cast<char>(c);
    else out += "[?]";
    i += U16_LENGTH(c);
  }
  return out;
}

// Letters and digits in lower case, runs of anything else as one "-", no "-" at either end.
std::string raw_slug(std::string_view title) {
  const std::string ascii = to_ascii(title);
  std::string slug;
  slug.reserve(ascii.size());
  for (char c : ascii) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (keep) slug += c;
    else if (!slug.empty() && slug.back() != '-') slug += '-';  // runs collapse, leading "-" never added
  }
  while (!slug.empty() && slug.back() == '-') slug.pop_back();
  return slug;
}

// The byte length of the first `count` characters (an ill-formed byte counts as one).
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    char32_t cp = 0;
    const std::size_t len = util::decode_utf8(text, pos, cp);
    pos += len == 0 ? 1 : len;
  }
  return pos;
}

constexpr std::size_t kMax = 40;
// A prefix whose slug is this much longer than the kept 40 bytes decides them: what follows it,
// and the context its last characters would have had, only changes bytes further on.
constexpr std::size_t kSettled = kMax + 24;
// The longest prefix looked at: a title that gives fewer than 40 slug bytes in its first 4096
// characters is slugged from those alone, so no title takes long.
constexpr std::size_t kMaxCharacters = 4096;

}  // namespace

std::string slugify(std::string_view title) {
  // Only as much of the title as the slug needs is transliterated, in growing prefixes: titles of
  // imported issues come from outside and may be megabytes long.
  std::string slug;
  for (std::size_t characters = 64;; characters *= 4) {
    const std::size_t bytes = prefix_bytes(title, std::min(characters, kMaxCharacters));
    slug = raw_slug(title.substr(0, bytes));
    if (bytes == title.size() || slug.size() > kSettled || characters >= kMaxCharacters) break;
  }
  if (slug.size() > kMax) {
    const std::string head = slug.substr(0, kMax);
    const std::size_t cut = head.rfind('-');
    slug = cut == std::string::npos ? head : head.substr(0, cut);
  }
  if (slug.empty()) return "item";
  return slug;
}

}  // namespace quorvel::tasks
