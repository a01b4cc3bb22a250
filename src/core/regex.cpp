/*
 * Rewrites the white-space classes in a pattern and compiles it with RE2 using fixed options. It
 * also offers a literal escape and a way to read the first capture group of a match.
 */
#include "core/regex.hpp"

namespace studvane {
namespace {

// The Unicode White_Space characters, as RE2 class members.
constexpr std::string_view k_space_members =
    "\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";

}  // namespace

// Walks the pattern once. in_class tracks whether the scan is inside a bracketed class, because \s
// must become bare class members there and a whole class outside.
std::string translate_white_space_classes(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size() + 32);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // A backslash as the last character falls through and is copied on its own.
    if (c == '\\' && i + 1 < pattern.size()) {
      const char next = pattern[i + 1];
      // Outside a class, "a\s+b" becomes "a[" plus the members plus "]+b"; inside one, "[\sx]"
      // becomes "[" plus the members plus "x]".
      if (next == 's') {
        if (in_class) {
          out += k_space_members;
        } else {
          out += '[';
          out += k_space_members;
          out += ']';
        }
        ++i;
        continue;
      }
      if (next == 'S') {
        if (in_class) {
          // Inside a class, "not white space" has no member form; [\s\S] and friends are what our
          // patterns use, so \S there adds every non-space character.
          out +=
              "\\x{0}-\\x{8}\\x{E}-\\x{1F}!-\\x{84}\\x{86}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}"
              "\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}\\x{3001}-\\x{10FFFF}";
        } else {
          out += "[^";
          out += k_space_members;
          out += ']';
        }
        ++i;
        continue;
      }
      // Any other escape is copied as a pair and skipped as a pair, so "\[" or "\]" never opens or
      // closes a class.
      out += c;
      out += next;
      ++i;
      continue;
    }
    // The '^' and a leading ']' are copied here so that "[]a]" and "[^]a]" do not end the class at
    // their first ']'.
    if (!in_class && c == '[') {
      in_class = true;
      out += c;
      // A ']' right after '[' or '[^' is a literal member.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') {
        out += '^';
        ++i;
      }
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') {
        out += ']';
        ++i;
      }
      continue;
    }
    if (in_class && c == ']') in_class = false;
    out += c;
  }
  return out;
}

std::expected<std::unique_ptr<RE2>, std::string> compile_pattern(std::string_view pattern) {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingUTF8);
  options.set_log_errors(false);
  options.set_case_sensitive(true);
  // Caps RE2's memory for the compiled program at 64 MiB.
  options.set_max_mem(64 << 20);
  const std::string translated = translate_white_space_classes(pattern);
  auto re = std::make_unique<RE2>(translated, options);
  if (!re->ok()) return std::unexpected(re->error());
  return re;
}

std::string escape_literal(std::string_view text) { return RE2::QuoteMeta(re2_text(text)); }

std::optional<std::string_view> first_group(const RE2& re, std::string_view text) {
  // With no capture group, there is no group 1 to answer.
  if (re.NumberOfCapturingGroups() < 1) return std::nullopt;
  re2::StringPiece groups[2];
  if (!re.Match(re2_text(text), 0, text.size(), RE2::UNANCHORED, groups, 2)) return std::nullopt;
  // A null data pointer means group 1 did not take part in the match, which is different from a
  // group that matched empty text.
  if (groups[1].data() == nullptr) return std::nullopt;
  return std::string_view(groups[1].data(), groups[1].size());
}

}  // namespace studvane
