/*
 * Decodes and encodes UTF-8 by hand, one code point at a time, and leaves case and normalisation
 * to utf8proc. nextCodePoint is the one check both notText and isText rest on: it reads a lead
 * byte and its continuation bytes, then rejects overlong forms, values past U+10FFFF and
 * surrogates. composed and foldedToAscii run utf8proc_map, copy and free the buffer it allocates,
 * and fall back to the input when mapping fails.
 */
#include "Utf8Text.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>

namespace vorel::linuxplatform {

// The code point starting at `i` (advancing it), or nothing for a byte that starts none.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& i) {
  auto byte = static_cast<unsigned char>(text[i]);
  // The lead byte's high bits give the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4;
  // a continuation byte or 0xF8 and up gives 0. For 0xC3, 0xC3 >> 5 is 6, so 2.
  int length = byte < 0x80 ? 1 : byte >> 5 == 6 ? 2 : byte >> 4 == 14 ? 3 : byte >> 3 == 30 ? 4 : 0;
  // A sequence cut short by the end of the text is rejected here, before any byte past the end is
  // read.
  if (length == 0 || i + length > text.size()) return std::nullopt;
  // 0x7f >> length keeps the lead byte's payload bits: 0x1f for 2, 0x0f for 3, 0x07 for 4. For "é"
  // (C3 A9): 0xC3 & 0x1f is 3, then 3 << 6 | 0x29 is 0xE9.
  char32_t point = length == 1 ? byte : byte & (0x7f >> length);
  for (int k = 1; k < length; ++k) {
    auto next = static_cast<unsigned char>(text[i + k]);
    if (next >> 6 != 2) return std::nullopt;
    point = point << 6 | (next & 0x3f);
  }
  // The smallest value each length may carry, indexed by length; anything below is overlong, as C0
  // 80 for 0.
  static constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (point < smallest[length] || point > 0x10ffff || (point >= 0xd800 && point < 0xe000)) {
    return std::nullopt;
  }
  // `i` moves only on success, so callers must stop at the first nothing or loop forever.
  i += length;
  return point;
}

void appendUtf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out += static_cast<char>(point);
  } else if (point < 0x800) {
    out += static_cast<char>(0xc0 | point >> 6);
    out += static_cast<char>(0x80 | (point & 0x3f));
  } else if (point < 0x10000) {
    // The thresholds match `smallest` in nextCodePoint, so each point takes its shortest form:
    // 0xE9 gives C3 A9.
    out += static_cast<char>(0xe0 | point >> 12);
    out += static_cast<char>(0x80 | (point >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (point & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | point >> 18);
    out += static_cast<char>(0x80 | (point >> 12 & 0x3f));
    out += static_cast<char>(0x80 | (point >> 6 & 0x3f));
    out += static_cast<char>(0x80 | (point & 0x3f));
  }
}

// Lower case by Unicode's own mapping ("Ÿ" is "ÿ").
char32_t lower(char32_t c) {
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c)));
}

// The text with its accents composed (Unicode's NFC), so that "n" and a combining tilde are
// the one letter "ñ"; the text as it is when it is not UTF-8.
std::string composed(std::string_view text) {
  utf8proc_uint8_t* out = nullptr;
  // STABLE with COMPOSE is NFC; a negative length is utf8proc's error code, invalid UTF-8 among
  // them.
  auto length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                             static_cast<utf8proc_ssize_t>(text.size()), &out,
                             static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  if (length < 0) return std::string(text);
  std::string result(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
  std::free(out);
  return result;
}

bool isAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

std::string foldedToAscii(std::string_view word) {
  // ASCII words need no mapping.
  if (isAscii(word)) return std::string(word);
  utf8proc_uint8_t* out = nullptr;
  // DECOMPOSE splits "é" into "e" and a combining acute; STRIPMARK then drops the accent.
  auto length = utf8proc_map(
      reinterpret_cast<const utf8proc_uint8_t*>(word.data()),
      static_cast<utf8proc_ssize_t>(word.size()), &out,
      static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK));
  if (length < 0) return std::string(word);
  std::string plain(reinterpret_cast<const char*>(out), static_cast<std::size_t>(length));
  std::free(out);
  // A letter with no decomposed form, such as "ß", stays non-ASCII after stripping, and the word
  // comes back whole rather than half folded.
  return isAscii(plain) ? plain : std::string(word);
}

std::optional<std::string> notText(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto point = nextCodePoint(bytes, i);
    if (!point) return "it is not UTF-8 text";
    // NUL decodes as valid UTF-8, so it needs its own test.
    if (*point == 0) return "it holds NUL bytes, as no text does";
  }
  return std::nullopt;
}

bool isText(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto point = nextCodePoint(bytes, i);
    if (!point) return false;
    // Only C0 controls are refused; DEL and the C1 range pass.
    if (*point < 0x20 && *point != '\t' && *point != '\n' && *point != '\r' && *point != '\f') {
      return false;
    }
  }
  return true;
}

}  // namespace vorel::linuxplatform
