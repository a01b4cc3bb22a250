#include "core/update_info.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "base/json.hpp"

namespace studvane {
namespace {

constexpr std::array<std::string_view, 4> k_fields = {"latest_version", "download_url", "release_notes",
                                                      "published_date"};
constexpr std::size_t k_max_depth = 128;

// Every text the reader fails with, before its position.
constexpr std::string_view k_eof_value = "EOF while parsing a value";
constexpr std::string_view k_eof_object = "EOF while parsing an object";
constexpr std::string_view k_eof_list = "EOF while parsing a list";
constexpr std::string_view k_eof_string = "EOF while parsing a string";
constexpr std::string_view k_expected_value = "expected value";
constexpr std::string_view k_expected_colon = "expected `:`";
constexpr std::string_view k_expected_object_comma = "expected `,` or `}`";
constexpr std::string_view k_expected_list_comma = "expected `,` or `]`";
constexpr std::string_view k_key_not_string = "key must be a string";
constexpr std::string_view k_trailing_comma = "trailing comma";
constexpr std::string_view k_trailing_characters = "trailing characters";
constexpr std::string_view k_too_deep = "recursion limit exceeded";
constexpr std::string_view k_control_character = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view k_invalid_escape = "invalid escape";
constexpr std::string_view k_lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view k_invalid_code_point = "invalid unicode code point";
constexpr std::string_view k_expected_ident = "expected ident";
constexpr std::string_view k_invalid_number = "invalid number";
constexpr std::string_view k_out_of_range = "number out of range";
constexpr std::string_view k_duplicate_field = "duplicate field `{}`";
constexpr std::string_view k_missing_field = "missing field `{}`";
constexpr std::string_view k_invalid_type = "invalid type: {}, expected {}";
constexpr std::string_view k_invalid_length = "invalid length {}, expected struct UpdateInfo with 4 elements";
constexpr std::string_view k_located = "{} at line {} column {}";

constexpr std::string_view k_expected_text = "a string";
constexpr std::string_view k_expected_info = "struct UpdateInfo";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, std::uint32_t code_point) {
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

// The ranges each byte after a UTF-8 lead byte must lie in, or none for a byte no character starts with.
struct Continuations {
  std::size_t count;
  std::array<std::pair<unsigned char, unsigned char>, 3> ranges;
};

std::optional<Continuations> continuations(unsigned char lead) {
  constexpr std::pair<unsigned char, unsigned char> any{0x80, 0xBF};
  if (lead >= 0xC2 && lead <= 0xDF) return Continuations{1, {any}};
  if (lead == 0xE0) return Continuations{2, {{{0xA0, 0xBF}, any}}};
  if (lead == 0xED) return Continuations{2, {{{0x80, 0x9F}, any}}};
  if (lead >= 0xE1 && lead <= 0xEF) return Continuations{2, {any, any}};
  if (lead == 0xF0) return Continuations{3, {{{0x90, 0xBF}, any, any}}};
  if (lead >= 0xF1 && lead <= 0xF3) return Continuations{3, {any, any, any}};
  if (lead == 0xF4) return Continuations{3, {{{0x80, 0x8F}, any, any}}};
  return std::nullopt;
}

// Whether a number that from_chars finds out of range is too large for a double rather than too
// small: out of range lies hundreds of powers of ten away, so the power of the first significant
// digit tells.
bool too_large(std::string_view number) {
  std::size_t i = number[0] == '-' ? 1 : 0;
  std::int64_t power = 0;
  std::int64_t integer_digits = 0;
  bool significant = false;
  for (; i < number.size() && is_digit(number[i]); ++i, ++integer_digits) {
    if (!significant && number[i] != '0') {
      significant = true;
      power = -integer_digits;
    }
  }
  if (significant) power += integer_digits - 1;
  if (i < number.size() && number[i] == '.') {
    std::int64_t place = 0;
    for (++i; i < number.size() && is_digit(number[i]); ++i) {
      --place;
      if (!significant && number[i] != '0') {
        significant = true;
        power = place;
      }
    }
  }
  if (i < number.size()) {
    ++i;
    const bool negative = number[i] == '-';
    if (number[i] == '+' || number[i] == '-') ++i;
    constexpr std::int64_t k_cap = 1'000'000'000'000'000;
    std::int64_t exponent = 0;
    for (; i < number.size(); ++i) exponent = std::min(k_cap, exponent * 10 + (number[i] - '0'));
    power += negative ? -exponent : exponent;
  }
  return power > 0;
}

// A well-formed number's value: an integer while 64 bits hold it, else the nearest double, and
// none when that would be infinite.
std::optional<nlohmann::json> number_value(std::string_view number) {
  const char* first = number.data();
  const char* last = first + number.size();
  if (number.find_first_of(".eE") == std::string_view::npos) {
    if (number[0] == '-') {
      std::int64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) return nlohmann::json(value);
    } else {
      std::uint64_t value = 0;
      if (std::from_chars(first, last, value).ec == std::errc()) return nlohmann::json(value);
    }
  }
  // from_chars, unlike strtod, ignores the locale the window sets.
  double value = 0;
  if (std::from_chars(first, last, value).ec == std::errc()) return nlohmann::json(value);
  if (too_large(number)) return std::nullopt;
  return nlohmann::json(number[0] == '-' ? -0.0 : 0.0);
}

// Reads the JSON text by hand, in one pass. Every failure is worded with the line and column
// (bytes on the line) where reading stopped.
class Reader {
 public:
  explicit Reader(std::string_view text) : m_text(text) {}

  std::expected<UpdateInfo, std::string> read() {
    if (!top_value(skip_space(0))) return std::unexpected(std::move(m_error));
    const std::size_t rest = skip_space(m_next);
    if (rest < m_text.size()) {
      fail_peek(k_trailing_characters, rest);
      return std::unexpected(std::move(m_error));
    }
    return UpdateInfo{std::move(*m_fields[0]), std::move(*m_fields[1]), std::move(*m_fields[2]),
                      std::move(*m_fields[3])};
  }

 private:
  // A string, number or literal as read: the string's decoded text, or the other value.
  struct Scalar {
    std::optional<std::string> text;
    nlohmann::json other;
  };

  std::size_t skip_space(std::size_t i) const {
    while (i < m_text.size() && is_space(m_text[i])) ++i;
    return i;
  }
  bool at_end(std::size_t i) const { return i == m_text.size(); }

  // Fails with the position after the byte at `index`.
  bool fail_at(std::string_view message, std::size_t index) {
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t i = 0; i < index && i < m_text.size(); ++i) {
      if (m_text[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    m_error = fmt::format(k_located, message, line, column);
    return false;
  }
  // Fails with the position of the byte at `index` itself (one past it, as a column).
  bool fail_peek(std::string_view message, std::size_t index) {
    return fail_at(message, std::min(m_text.size(), index + 1));
  }
  bool fail_eof(std::string_view message) { return fail_at(message, m_text.size()); }
  bool fail_type(const nlohmann::json& value, std::string_view expected, std::size_t index) {
    return fail_at(fmt::format(k_invalid_type, describe_json_value(value), expected), index);
  }

  // The whole text's value at `p`: the object or the array form; anything else is mistyped.
  bool top_value(std::size_t p) {
    if (!at_end(p) && m_text[p] == '{') return object(p, 0);
    if (!at_end(p) && m_text[p] == '[') return array_form(p);
    Scalar scalar;
    if (!read_scalar(p, true, scalar)) return false;
    const nlohmann::json value = scalar.text ? nlohmann::json(std::move(*scalar.text)) : std::move(scalar.other);
    return fail_type(value, k_expected_info, m_next);
  }

  // A value of one of the four fields, at `q`; only a string is taken.
  bool field_value(std::size_t q, std::size_t field) {
    if (!at_end(q) && m_text[q] == '{') return fail_type(nlohmann::json::object(), k_expected_text, q);
    if (!at_end(q) && m_text[q] == '[') return fail_type(nlohmann::json::array(), k_expected_text, q);
    Scalar scalar;
    if (!read_scalar(q, true, scalar)) return false;
    if (!scalar.text) return fail_type(scalar.other, k_expected_text, m_next);
    m_fields[field] = std::move(*scalar.text);
    return true;
  }

  // A value that is only checked for being well-formed, inside `depth` open containers.
  bool skipped_value(std::size_t q, std::size_t depth) {
    if (!at_end(q) && (m_text[q] == '{' || m_text[q] == '[')) {
      if (depth >= k_max_depth) return fail_at(k_too_deep, q + 1);
      return m_text[q] == '{' ? object(q, depth) : skipped_array(q, depth);
    }
    Scalar scalar;
    return read_scalar(q, false, scalar);
  }

  // The object whose brace is at `b`, inside `depth` open containers. The root object's members
  // fill the fields; deeper members, and the root's unknown ones, are skipped.
  bool object(std::size_t b, std::size_t depth) {
    const bool root = depth == 0;
    std::size_t p = skip_space(b + 1);
    if (at_end(p)) return fail_eof(k_eof_object);
    if (m_text[p] == '}') return close_object(p, root);
    for (;;) {
      if (m_text[p] != '"') return fail_peek(k_key_not_string, p);
      std::string name;
      if (!read_string(p, &name)) return false;
      std::optional<std::size_t> field;
      for (std::size_t i = 0; root && i < k_fields.size(); ++i) {
        if (name != k_fields[i]) continue;
        // Reported where the reader stands after the key and the spaces that follow it.
        if (m_fields[i]) return fail_at(fmt::format(k_duplicate_field, k_fields[i]), skip_space(m_next));
        field = i;
      }
      p = skip_space(m_next);
      if (at_end(p)) return fail_eof(k_eof_object);
      if (m_text[p] != ':') return fail_peek(k_expected_colon, p);
      const std::size_t q = skip_space(p + 1);
      if (!(field ? field_value(q, *field) : skipped_value(q, depth + 1))) return false;
      p = skip_space(m_next);
      if (at_end(p)) return fail_eof(k_eof_object);
      if (m_text[p] == '}') return close_object(p, root);
      if (m_text[p] != ',') return fail_peek(k_expected_object_comma, p);
      p = skip_space(p + 1);
      if (at_end(p)) return fail_eof(root ? k_eof_value : k_eof_object);
      if (root && m_text[p] == '}') return fail_peek(k_trailing_comma, p);
    }
  }

  bool close_object(std::size_t p, bool root) {
    m_next = p + 1;
    for (std::size_t i = 0; root && i < k_fields.size(); ++i) {
      if (!m_fields[i]) return fail_at(fmt::format(k_missing_field, k_fields[i]), m_next);
    }
    return true;
  }

  // An array below the root, whose bracket is at `b`.
  bool skipped_array(std::size_t b, std::size_t depth) {
    std::size_t p = skip_space(b + 1);
    if (at_end(p)) return fail_eof(k_eof_list);
    if (m_text[p] == ']') {
      m_next = p + 1;
      return true;
    }
    for (;;) {
      if (!skipped_value(p, depth + 1)) return false;
      p = skip_space(m_next);
      if (at_end(p)) return fail_eof(k_eof_list);
      if (m_text[p] == ']') {
        m_next = p + 1;
        return true;
      }
      if (m_text[p] != ',') return fail_peek(k_expected_list_comma, p);
      p = skip_space(p + 1);
    }
  }

  // The root array of the four texts in field order, whose bracket is at `b`.
  bool array_form(std::size_t b) {
    std::size_t p = skip_space(b + 1);
    if (at_end(p)) return fail_eof(k_eof_list);
    std::size_t count = 0;
    if (m_text[p] != ']') {
      for (;;) {
        if (!field_value(p, count)) return false;
        if (++count == k_fields.size()) return end_of_array_form();
        p = skip_space(m_next);
        if (at_end(p)) return fail_eof(k_eof_list);
        if (m_text[p] == ']') break;
        if (m_text[p] != ',') return fail_peek(k_expected_list_comma, p);
        p = skip_space(p + 1);
        if (!at_end(p) && m_text[p] == ']') return fail_peek(k_trailing_comma, p);
      }
    }
    return fail_at(fmt::format(k_invalid_length, count), p + 1);
  }

  // After the fourth text only the closing bracket may come.
  bool end_of_array_form() {
    const std::size_t p = skip_space(m_next);
    if (at_end(p)) return fail_eof(k_eof_list);
    if (m_text[p] == ']') {
      m_next = p + 1;
      return true;
    }
    if (m_text[p] == ',') {
      const std::size_t q = skip_space(p + 1);
      if (!at_end(q) && m_text[q] == ']') return fail_peek(k_trailing_comma, q);
      return fail_peek(k_trailing_characters, q);
    }
    return fail_peek(k_trailing_characters, p);
  }

  // The string, number or literal at `q`. A number's value is worked out only when `valued`.
  bool read_scalar(std::size_t q, bool valued, Scalar& out) {
    if (at_end(q)) return fail_eof(k_eof_value);
    const char c = m_text[q];
    if (c == '"') {
      out.text.emplace();
      return read_string(q, &*out.text);
    }
    if (c == '-' || is_digit(c)) return read_number(q, valued, out.other);
    if (c == 't' || c == 'f' || c == 'n') {
      out.other = c == 'n' ? nlohmann::json(nullptr) : nlohmann::json(c == 't');
      return read_literal(q, c == 't' ? "true" : c == 'f' ? "false" : "null");
    }
    return fail_peek(k_expected_value, q);
  }

  bool read_literal(std::size_t q, std::string_view word) {
    for (std::size_t k = 1; k < word.size(); ++k) {
      if (at_end(q + k)) return fail_eof(k_eof_value);
      if (m_text[q + k] != word[k]) return fail_at(k_expected_ident, q + k + 1);
    }
    m_next = q + word.size();
    return true;
  }

  bool read_number(std::size_t q, bool valued, nlohmann::json& value) {
    std::size_t i = q;
    // The byte at `i` must be a digit; a bad one is reported after itself.
    const auto digit_here = [&] {
      if (at_end(i)) return fail_eof(k_eof_value);
      if (!is_digit(m_text[i])) return fail_at(k_invalid_number, i + 1);
      return true;
    };
    const auto digits = [&] {
      while (!at_end(i) && is_digit(m_text[i])) ++i;
    };
    if (m_text[i] == '-') {
      ++i;
      if (!digit_here()) return false;
    }
    if (m_text[i] == '0') {
      ++i;
    } else {
      digits();
    }
    if (!at_end(i) && m_text[i] == '.') {
      ++i;
      if (!digit_here()) return false;
      digits();
    }
    if (!at_end(i) && (m_text[i] == 'e' || m_text[i] == 'E')) {
      ++i;
      if (!at_end(i) && (m_text[i] == '+' || m_text[i] == '-')) ++i;
      if (!digit_here()) return false;
      digits();
    }
    if (valued) {
      auto number = number_value(m_text.substr(q, i - q));
      if (!number) return fail_at(k_out_of_range, i);
      value = std::move(*number);
    }
    // A digit after a leading zero: "01" is no number at all.
    if (!at_end(i) && is_digit(m_text[i])) return fail_at(k_invalid_number, i + 1);
    m_next = i;
    return true;
  }

  // The string whose opening quote is at `q`, decoded into `out`.
  bool read_string(std::size_t q, std::string* out) {
    std::size_t i = q + 1;
    // The next byte, or none at the end of the text.
    const auto next = [&](unsigned char& c) {
      if (at_end(i)) return false;
      c = static_cast<unsigned char>(m_text[i++]);
      return true;
    };
    // Four hex digits after "\u"; a bad one is reported after itself.
    const auto code_unit = [&](std::uint32_t& unit) {
      unit = 0;
      for (int k = 0; k < 4; ++k) {
        unsigned char c = 0;
        if (!next(c)) return fail_eof(k_eof_string);
        const int value = hex_digit(static_cast<char>(c));
        if (value < 0) return fail_at(k_invalid_escape, i);
        unit = unit * 16 + static_cast<std::uint32_t>(value);
      }
      return true;
    };
    for (;;) {
      unsigned char c = 0;
      if (!next(c)) return fail_eof(k_eof_string);
      if (c == '"') break;
      if (c < 0x20) return fail_at(k_control_character, i);
      if (c == '\\') {
        if (!next(c)) return fail_eof(k_eof_string);
        constexpr std::string_view k_escaped = "\"\\/bfnrt";
        constexpr std::string_view k_meant = "\"\\/\b\f\n\r\t";
        if (const auto at = k_escaped.find(static_cast<char>(c)); at != std::string_view::npos) {
          *out += k_meant[at];
          continue;
        }
        if (c != 'u') return fail_at(k_invalid_escape, i);
        std::uint32_t unit = 0;
        if (!code_unit(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_at(k_lone_surrogate, i);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          if (!next(c)) return fail_eof(k_eof_string);
          if (c != '\\') return fail_at(k_invalid_code_point, i);
          if (!next(c)) return fail_eof(k_eof_string);
          if (c != 'u') return fail_at(k_invalid_code_point, i);
          std::uint32_t low = 0;
          if (!code_unit(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail_at(k_invalid_code_point, i);
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(*out, unit);
        continue;
      }
      *out += static_cast<char>(c);
      if (c < 0x80) continue;
      // The text must be UTF-8.
      const auto expected = continuations(c);
      if (!expected) return fail_at(k_invalid_code_point, i);
      for (std::size_t k = 0; k < expected->count; ++k) {
        if (!next(c)) return fail_eof(k_eof_string);
        if (c < expected->ranges[k].first || c > expected->ranges[k].second) {
          return fail_at(k_invalid_code_point, i);
        }
        *out += static_cast<char>(c);
      }
    }
    m_next = i;
    return true;
  }

  std::string_view m_text;
  std::array<std::optional<std::string>, 4> m_fields;
  // The index after the last token read.
  std::size_t m_next = 0;
  std::string m_error;
};

}  // namespace

std::expected<UpdateInfo, std::string> read_update_info(std::string_view text) { return Reader(text).read(); }

}  // namespace studvane
