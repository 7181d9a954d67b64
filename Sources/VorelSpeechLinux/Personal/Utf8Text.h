// UTF-8 text as the writer's texts are read: code points in and out, lower case and accents by
// Unicode's own tables (utf8proc), and whether bytes are text at all.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vorel::linuxplatform {

// The code point starting at `i` (advancing it), or nothing for a byte that starts none.
std::optional<char32_t> nextCodePoint(std::string_view text, std::size_t& i);
void appendUtf8(std::string& out, char32_t point);
// Lower case by Unicode's own mapping ("Ÿ" is "ÿ").
char32_t lower(char32_t c);
// The text with its accents composed (Unicode's NFC), so that "n" and a combining tilde are the
// one letter "ñ"; the text as it is when it is not UTF-8.
std::string composed(std::string_view text);
bool isAscii(std::string_view text);

// The word without its accents when that leaves it ASCII ("café" "cafe"), else as it is.
std::string foldedToAscii(std::string_view word);

// Why bytes cannot be learnt as text (not UTF-8, or NUL bytes, which only binary files hold);
// nothing when they can. Other control characters part words as blanks do.
std::optional<std::string> notText(std::string_view bytes);

// Whether bytes are plain UTF-8 text (no NUL, no other control characters but tab, line ends and
// form feed).
bool isText(std::string_view bytes);

}  // namespace vorel::linuxplatform
