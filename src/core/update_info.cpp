#include "core/update_info.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>
#include <vector>

#include "base/json.hpp"

namespace studvane {
namespace {

using nlohmann::json;

constexpr std::array<std::string_view, 4> k_fields = {"latest_version", "download_url", "release_notes",
                                                      "published_date"};
constexpr std::size_t k_max_depth = 128;

constexpr std::string_view k_eof_value = "EOF while parsing a value";
constexpr std::string_view k_eof_object = "EOF while parsing an object";
constexpr std::string_view k_eof_list = "EOF while parsing a list";
constexpr std::string_view k_eof_string = "EOF while parsing a string";

// How far the JSON lexer has read: the index of the first byte it has not taken, and whether it
// has asked for a byte past the end.
struct ReadMark {
  std::size_t next = 0;
  bool past_end = false;
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The end of the longest JSON number at `i`, or `i` when none starts there.
std::size_t number_end(std::string_view text, std::size_t i) {
  const auto digits = [&](std::size_t j) {
    while (j < text.size() && is_digit(text[j])) ++j;
    return j;
  };
  std::size_t j = text[i] == '-' ? i + 1 : i;
  if (j == text.size() || !is_digit(text[j])) return i;
  j = text[j] == '0' ? j + 1 : digits(j);
  if (j + 1 < text.size() && text[j] == '.' && is_digit(text[j + 1])) j = digits(j + 1);
  if (j < text.size() && (text[j] == 'e' || text[j] == 'E')) {
    std::size_t k = j + 1;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    if (k < text.size() && is_digit(text[k])) j = digits(k);
  }
  return j;
}

// from_chars, unlike strtod, ignores the locale the window sets; it flags too small numbers too, harmlessly.
bool beyond_double(std::string_view number) {
  double value = 0;
  return std::from_chars(number.data(), number.data() + number.size(), value).ec == std::errc::result_out_of_range;
}

// nlohmann fails a number no double holds (error 406), so a skipped one reads as a finite stand-in.
class LexerBytes {
 public:
  LexerBytes(std::string_view text, std::function<bool()> skipping) : m_text(text), m_skipping(std::move(skipping)) {}

  const char& operator[](std::size_t i) {
    while (m_taken <= i) take(m_taken++);
    if (i >= m_swap_at && i < m_swap_at + m_swap.size()) return m_swap[i - m_swap_at];
    return m_text[i];
  }

 private:
  // The lexer reads a value's first byte only after the reader has had every token before it.
  void take(std::size_t i) {
    const char c = m_text[i];
    if (i < m_number_end) return;
    if (m_in_string) {
      if (m_escaped) {
        m_escaped = false;
      } else if (c == '\\') {
        m_escaped = true;
      } else if (c == '"') {
        m_in_string = false;
      }
      return;
    }
    if (c == '"') m_in_string = true;
    if (c != '-' && !is_digit(c)) return;
    m_number_end = number_end(m_text, i);
    const std::string_view number = m_text.substr(i, m_number_end - i);
    if (!m_skipping() || !beyond_double(number)) return;
    // The stand-in ends where the number ends, so the byte after it lengthens or ends both alike
    // ("1e400e5" ends at the second "e"): an exponent for an exponent, else a fraction.
    constexpr auto npos = std::string_view::npos;
    const bool exponent = number.find_first_of("eE") != npos;
    const bool integer = !exponent && number.find('.') == npos;
    // No finite stand-in reads on into "1234…." as an integer does; the lexer fails that by itself.
    const bool read_on = m_number_end < m_text.size() && std::string_view(".eE").find(m_text[m_number_end]) != npos;
    if (integer && read_on) return;
    // Of the same length, so later positions hold, and with the sign, so "5-1e400" stays two numbers.
    const bool minus = number[0] == '-';
    m_swap.assign(number.size(), '0');
    if (minus) m_swap[0] = '-';
    m_swap[minus ? 2 : 1] = exponent ? 'e' : '.';
    m_swap_at = i;
  }

  std::string_view m_text;
  std::function<bool()> m_skipping;
  // Bytes passed through take() so far.
  std::size_t m_taken = 0;
  bool m_in_string = false;
  bool m_escaped = false;
  std::size_t m_number_end = 0;
  // The stand-in for the number at m_swap_at.
  std::size_t m_swap_at = 0;
  std::string m_swap;
};

// A byte iterator that tells the reader how far the lexer has got, so errors can carry positions.
class MarkingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  MarkingIterator(LexerBytes* bytes, std::size_t index, ReadMark* mark)
      : m_bytes(bytes), m_index(index), m_mark(mark) {}

  reference operator*() const { return (*m_bytes)[m_index]; }
  MarkingIterator& operator++() {
    m_mark->next = ++m_index;
    return *this;
  }
  MarkingIterator operator++(int) {
    MarkingIterator old = *this;
    ++*this;
    return old;
  }
  // The lexer compares with the end before each byte it takes.
  bool operator==(const MarkingIterator& other) const {
    const bool same = m_index == other.m_index;
    if (same) m_mark->past_end = true;
    return same;
  }
  bool operator!=(const MarkingIterator& other) const { return !(*this == other); }

 private:
  LexerBytes* m_bytes;
  std::size_t m_index;
  ReadMark* m_mark;
};

// Follows the SAX events into an UpdateInfo, and words every failure the way the reader reports
// it: the message, then the line and column (bytes on the line) where reading stopped.
class Reader final : public nlohmann::json_sax<json> {
 public:
  Reader(std::string_view text, const ReadMark& mark) : m_text(text), m_mark(mark) {}

  std::expected<UpdateInfo, std::string> result() {
    if (!m_error.empty()) return std::unexpected(m_error);
    if (!m_root_end) return std::unexpected(located(k_eof_value, m_text.size()));
    const std::size_t rest = skip_space(*m_root_end);
    if (rest < m_text.size()) {
      fail_peek("trailing characters", rest);
      return std::unexpected(m_error);
    }
    return UpdateInfo{std::move(*m_fields[0]), std::move(*m_fields[1]), std::move(*m_fields[2]),
                      std::move(*m_fields[3])};
  }

  bool null() override { return scalar(json(nullptr), m_mark.next); }
  bool boolean(bool value) override { return scalar(json(value), m_mark.next); }
  bool number_integer(number_integer_t value) override { return number(json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return number(json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return number(json(value)); }
  bool binary(binary_t&) override { return true; }

  bool string(string_t& text) override {
    m_end = m_mark.next;
    if (m_frames.empty()) return fail_at(invalid_type(json(text), "struct UpdateInfo"), m_end);
    return arrive(nullptr, &text, m_end);
  }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    m_end = m_mark.next;
    m_frames.back().last = Last::key;
    if (m_frames.size() != 1) return true;
    m_member.reset();
    for (std::size_t i = 0; i < k_fields.size(); ++i) {
      if (name != k_fields[i]) continue;
      // Reported where the reader stands after the key and the spaces that follow it.
      if (m_fields[i]) return fail_at(fmt::format("duplicate field `{}`", k_fields[i]), skip_space(m_end));
      m_member = i;
    }
    return true;
  }

  // Whether a value starting now is skipped: nested below the root, or an unknown root member's.
  bool skips_value() const {
    if (m_frames.size() != 1) return m_frames.size() > 1;
    const Frame& root = m_frames.front();
    return !root.array && root.last == Last::key && !m_member;
  }

  bool parse_error(std::size_t lexer_at, const std::string&, const nlohmann::detail::exception& e) override {
    return syntax_error(lexer_at, e);
  }

 private:
  enum class Last { opened, key, value };
  struct Frame {
    bool array;
    Last last;
  };

  std::size_t skip_space(std::size_t i) const {
    while (i < m_text.size() && is_json_space(m_text[i])) ++i;
    return i;
  }

  std::string located(std::string_view message, std::size_t index) const {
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
    return fmt::format("{} at line {} column {}", message, line, column);
  }

  // Stops with the position after the byte at `index`.
  bool fail_at(std::string_view message, std::size_t index) {
    m_error = located(message, index);
    return false;
  }
  // Stops with the position of the byte at `index` itself (one past it, as a column).
  bool fail_peek(std::string_view message, std::size_t index) {
    return fail_at(message, std::min(m_text.size(), index + 1));
  }

  static std::string invalid_type(const json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(value), expected);
  }

  bool scalar(const json& value, std::size_t end) {
    m_end = end;
    if (m_frames.empty()) return fail_at(invalid_type(value, "struct UpdateInfo"), end);
    return arrive(&value, nullptr, end);
  }

  bool number(const json& value) {
    // The lexer has read one byte past the number unless the text ended.
    const std::size_t end = m_mark.past_end ? m_mark.next : m_mark.next - 1;
    // A digit after a leading zero: the lexer splits "01" in two, but it is no number at all.
    if (!m_mark.past_end && is_digit(m_text[end])) return fail_at("invalid number", end + 1);
    return scalar(value, end);
  }

  // A value of the innermost container: `text` for a string, else `other`. The four fields are
  // the root's own members or elements; deeper values are only checked for being well-formed.
  bool arrive(const json* other, std::string* text, std::size_t error_at) {
    Frame& frame = m_frames.back();
    frame.last = Last::value;
    if (m_frames.size() != 1) return true;
    std::optional<std::size_t> field;
    if (frame.array) {
      field = m_elements++;
    } else {
      field = m_member;
      m_member.reset();
    }
    if (!field) return true;
    if (text == nullptr) return fail_at(invalid_type(*other, "a string"), error_at);
    m_fields[*field] = std::move(*text);
    if (frame.array && *field + 1 == k_fields.size()) return end_of_array_form();
    return true;
  }

  bool open(bool array) {
    m_end = m_mark.next;
    if (m_frames.size() >= k_max_depth) return fail_at("recursion limit exceeded", m_end);
    if (!m_frames.empty()) {
      // A mistyped field is reported where its bracket starts.
      const json kind = array ? json::array() : json::object();
      if (!arrive(&kind, nullptr, m_end - 1)) return false;
    }
    m_frames.push_back(Frame{array, Last::opened});
    return true;
  }

  bool close() {
    m_end = m_mark.next;
    const Frame frame = m_frames.back();
    m_frames.pop_back();
    if (!m_frames.empty()) return true;
    if (frame.array) {
      return fail_at(fmt::format("invalid length {}, expected struct UpdateInfo with 4 elements", m_elements), m_end);
    }
    for (std::size_t i = 0; i < k_fields.size(); ++i) {
      if (!m_fields[i]) return fail_at(fmt::format("missing field `{}`", k_fields[i]), m_end);
    }
    m_root_end = m_end;
    return true;
  }

  // After the fourth text of the array form only its closing bracket may come.
  bool end_of_array_form() {
    const std::size_t p = skip_space(m_end);
    if (p == m_text.size()) return fail_peek(k_eof_list, p);
    if (m_text[p] == ']') {
      m_root_end = p + 1;
      return false;
    }
    if (m_text[p] == ',') {
      const std::size_t q = skip_space(p + 1);
      if (q < m_text.size() && m_text[q] == ']') return fail_peek("trailing comma", q);
      return fail_peek("trailing characters", q);
    }
    return fail_peek("trailing characters", p);
  }

  // What the reader expected after the last token taken, and what stood there instead.
  bool syntax_error(std::size_t lexer_at, const nlohmann::detail::exception& e) {
    const std::size_t p = skip_space(m_end);
    const bool at_end = p == m_text.size();
    if (m_frames.empty()) return bad_value(p, lexer_at, e);
    const Frame& frame = m_frames.back();
    // Inside a skipped member value the reader words a few cases differently.
    const bool skipped = m_frames.size() > 1;
    if (frame.last == Last::opened) {
      if (frame.array) return at_end ? fail_peek(k_eof_list, p) : bad_value(p, lexer_at, e);
      return bad_key(p, k_eof_object, lexer_at, e);
    }
    if (frame.last == Last::key) {
      if (at_end) return fail_peek(k_eof_object, p);
      if (m_text[p] != ':') return fail_peek("expected `:`", p);
      return bad_value(skip_space(p + 1), lexer_at, e);
    }
    if (at_end) return fail_peek(frame.array ? k_eof_list : k_eof_object, p);
    if (m_text[p] != ',') return fail_peek(frame.array ? "expected `,` or `]`" : "expected `,` or `}`", p);
    const std::size_t q = skip_space(p + 1);
    const char closing = frame.array ? ']' : '}';
    if (!skipped && q < m_text.size() && m_text[q] == closing) return fail_peek("trailing comma", q);
    if (frame.array) return bad_value(q, lexer_at, e);
    return bad_key(q, skipped ? k_eof_object : k_eof_value, lexer_at, e);
  }

  bool bad_key(std::size_t q, std::string_view eof, std::size_t lexer_at, const nlohmann::detail::exception& e) {
    if (q == m_text.size()) return fail_peek(eof, q);
    if (m_text[q] != '"') return fail_peek("key must be a string", q);
    return bad_token('"', lexer_at, e);
  }

  bool bad_value(std::size_t q, std::size_t lexer_at, const nlohmann::detail::exception& e) {
    if (q == m_text.size()) return fail_peek(k_eof_value, q);
    const char c = m_text[q];
    if (c == '"' || c == '-' || is_digit(c) || c == 't' || c == 'f' || c == 'n') return bad_token(c, lexer_at, e);
    return fail_peek("expected value", q);
  }

  // A string, number or literal that the lexer could not read, in the reader's words.
  bool bad_token(char first, std::size_t lexer_at, const nlohmann::detail::exception& e) {
    const std::string_view what = e.what();
    const auto says = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
    if (e.id == 406) return fail_at("number out of range", lexer_at);
    if (first == '"') {
      if (m_mark.past_end) return fail_at(k_eof_string, m_text.size());
      if (says("control character")) {
        return fail_at("control character (\\u0000-\\u001F) found while parsing a string", lexer_at);
      }
      if (says("must follow U+D800")) return fail_at("lone leading surrogate in hex escape", lexer_at);
      if (says("surrogate") || says("ill-formed UTF-8")) return fail_at("invalid unicode code point", lexer_at);
      return fail_at("invalid escape", lexer_at);
    }
    if (m_mark.past_end) return fail_at(k_eof_value, m_text.size());
    if (first == 't' || first == 'f' || first == 'n') return fail_at("expected ident", lexer_at);
    return fail_at("invalid number", lexer_at);
  }

  std::string_view m_text;
  const ReadMark& m_mark;
  std::vector<Frame> m_frames;
  std::array<std::optional<std::string>, 4> m_fields;
  // The field whose value comes next in the root object.
  std::optional<std::size_t> m_member;
  // Texts taken from the array form so far.
  std::size_t m_elements = 0;
  // The index after the last token taken.
  std::size_t m_end = 0;
  std::optional<std::size_t> m_root_end;
  std::string m_error;
};

}  // namespace

std::expected<UpdateInfo, std::string> read_update_info(std::string_view text) {
  // The lexer would skip a byte order mark; the reader takes none.
  if (!text.empty() && text.front() == '\xEF') return std::unexpected(std::string("expected value at line 1 column 1"));
  ReadMark mark;
  Reader reader(text, mark);
  LexerBytes bytes(text, [&reader] { return reader.skips_value(); });
  const MarkingIterator first(&bytes, 0, &mark);
  const MarkingIterator last(&bytes, text.size(), &mark);
  json::sax_parse(first, last, &reader, json::input_format_t::json, /*strict=*/false);
  return reader.result();
}

}  // namespace studvane
