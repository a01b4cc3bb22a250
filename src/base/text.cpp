/*
 * UTF-8 and UTF-16 conversion, validation, lower-casing and whitespace trimming, built on ICU's
 * decoding macros and UnicodeString. Each decoder steps with U8_NEXT or U16_NEXT, which report an
 * ill-formed sequence as a negative value or a lone surrogate; the lossy functions turn that into
 * U+FFFD, and the others report it or stop on it.
 */
#include "base/text.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <memory>

namespace studvane {

bool is_valid_utf8(std::string_view bytes) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (c < 0) return false;
  }
  return true;
}

char32_t next_code_point(std::string_view bytes, std::size_t& i) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  // ICU's macros index with int32_t, so i is copied in and out around U8_NEXT, which moves it past
  // the character or past the ill-formed subpart.
  auto at = static_cast<std::int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(s, at, static_cast<std::int32_t>(bytes.size()), c);
  i = static_cast<std::size_t>(at);
  return c < 0 ? k_ill_formed : static_cast<char32_t>(c);
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for_each_code_point(bytes, [&out](std::int32_t c, std::string_view piece) {
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out += piece;
    }
  });
  return out;
}

namespace {

void append_utf8(std::string& out, UChar32 c) {
  char buffer[4];
  std::int32_t n = 0;
  UBool error = false;
  // U8_APPEND sets error for a value with no UTF-8 form, such as a surrogate or anything above
  // 0x10FFFF, and that value is written as U+FFFD instead.
  U8_APPEND(buffer, n, 4, c, error);
  if (error) {
    out += "\xEF\xBF\xBD";
  } else {
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

std::string utf16_units_to_utf8_lossy(const char16_t* units, std::int32_t length) {
  std::string out;
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c = 0;
    U16_NEXT(units, i, length, c);
    // U16_NEXT returns an unpaired surrogate as its own unit value, so the units {0xD800, 0x0041}
    // give U+FFFD and then "A".
    if (U_IS_SURROGATE(c)) c = 0xFFFD;
    append_utf8(out, c);
  }
  return out;
}

}  // namespace

std::string utf16_to_utf8_lossy(std::u16string_view units) {
  return utf16_units_to_utf8_lossy(units.data(), static_cast<std::int32_t>(units.size()));
}

std::u16string utf8_to_utf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for_each_code_point(utf8, [&out](std::int32_t c, std::string_view) {
    const auto code_point = c < 0 ? 0xFFFD : static_cast<UChar32>(c);
    // Above 0xFFFF a code point takes a surrogate pair: U+1F600 becomes 0xD83D, 0xDE00.
    if (code_point > 0xFFFF) {
      out.push_back(static_cast<char16_t>(U16_LEAD(code_point)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(code_point)));
    } else {
      out.push_back(static_cast<char16_t>(code_point));
    }
  });
  return out;
}

std::string utf16le_to_utf8_lossy(const std::vector<std::uint8_t>& bytes) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // The condition needs both bytes of a unit, so from {0x41, 0x00, 0x42} only 0x0041 is read and
  // the odd 0x42 is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  }
  return utf16_units_to_utf8_lossy(units.data(), static_cast<std::int32_t>(units.size()));
}

std::string decode_charset_lossy(std::string_view bytes, std::string_view charset) {
  const std::string name(charset);
  UErrorCode status = U_ZERO_ERROR;
  // An empty name never reaches ucnv_open and decodes as UTF-8, as does any name ICU cannot open.
  UConverter* raw = name.empty() ? nullptr : ucnv_open(name.c_str(), &status);
  if (raw == nullptr || U_FAILURE(status)) {
    if (raw != nullptr) ucnv_close(raw);
    return utf8_lossy(bytes);
  }
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(raw, &ucnv_close);
  const char* canonical = ucnv_getName(converter.get(), &status);
  // When the name resolves to UTF-8, the ICU conversion is skipped and the input is only checked
  // and repaired.
  if (U_SUCCESS(status) && std::string_view(canonical) == "UTF-8") return utf8_lossy(bytes);
  // ICU calls return at once when status already holds a failure, so it is reset before the
  // conversion.
  status = U_ZERO_ERROR;
  icu::UnicodeString text(bytes.data(), static_cast<std::int32_t>(bytes.size()), converter.get(), status);
  if (U_FAILURE(status)) return utf8_lossy(bytes);
  return utf16_units_to_utf8_lossy(reinterpret_cast<const char16_t*>(text.getBuffer()), text.length());
}

std::string to_lower_full(std::string_view utf8) {
  auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
  // The root locale applies no language-specific rules, so "I" lowers to "i" whatever language the
  // text is in.
  text.toLower(icu::Locale::getRoot());
  std::string out;
  text.toUTF8String(out);
  return out;
}

bool is_unicode_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE) != 0; }

std::string_view trim_white_space(std::string_view utf8) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(utf8.data());
  auto length = static_cast<std::int32_t>(utf8.size());
  std::int32_t begin = 0;
  while (begin < length) {
    std::int32_t next = begin;
    UChar32 c = 0;
    U8_NEXT(s, next, length, c);
    if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
    begin = next;
  }
  std::int32_t end = length;
  while (end > begin) {
    std::int32_t prev = end;
    UChar32 c = 0;
    // U8_PREV steps back one character but never before begin, so the front already trimmed is not
    // read again; for "  a " this gives begin 2 and end 3.
    U8_PREV(s, begin, prev, c);
    if (c < 0 || !is_unicode_white_space(static_cast<char32_t>(c))) break;
    end = prev;
  }
  // The result points into utf8, so it lives only as long as the caller's text.
  return utf8.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

}  // namespace studvane
