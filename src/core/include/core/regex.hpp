#pragma once

// Patterns through RE2. `\s` in our patterns means Unicode white space, while RE2's `\s` is ASCII
// only, so it is rewritten before compiling (inside bracketed classes too).

#include <re2/re2.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace studvane {

// The pattern with every `\s` (and `\S`) rewritten for RE2 in UTF-8 mode.
std::string translate_white_space_classes(std::string_view pattern);

// Compiles a pattern (case-sensitive, UTF-8, leftmost-first). The error is RE2's text.
std::expected<std::unique_ptr<RE2>, std::string> compile_pattern(std::string_view pattern);

// Escapes text so that it matches itself literally.
std::string escape_literal(std::string_view text);

// Text as RE2's own string type, which on some systems is abseil's and takes no std::string_view.
inline re2::StringPiece re2_text(std::string_view text) { return {text.data(), text.size()}; }

// The first match's group 1 in text, when the match exists and the group took part.
std::optional<std::string_view> first_group(const RE2& re, std::string_view text);

}  // namespace studvane
