/*
 * Finds the nearest .env file from the working directory upward, parses it into key/value pairs,
 * and applies only the proxy variables to the process environment. parse_dotenv stops at the first
 * malformed line but keeps the pairs before it. load_dotenv applies those pairs before it reports
 * the error. Every other key is named once in a single printed notice, and its value is never set.
 */
#include "core/dotenv.hpp"

#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/files.hpp"
#include "core/diagnostics.hpp"
#include "platform/platform.hpp"

namespace studvane {
namespace {

// '\r' counts as blank, so CRLF line endings are trimmed away with the other blanks.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Only ASCII letters, digits, '_' and '.' are allowed, so a key such as MY-KEY makes its line
// malformed.
bool is_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// The value after '=': nullopt when it is malformed.
std::optional<std::string> parse_value(std::string_view raw) {
  raw = trim_blanks(raw);
  if (raw.empty()) return std::string();
  if (raw.front() == '\'') {
    const auto close = raw.find('\'', 1);
    if (close == std::string_view::npos) return std::nullopt;
    const auto rest = trim_blanks(raw.substr(close + 1));
    if (!rest.empty() && rest.front() != '#') return std::nullopt;
    return std::string(raw.substr(1, close - 1));
  }
  // Double quotes turn \n, \t and \r into control characters, and any other escaped character
  // stands for itself (\" gives "). Reaching the end without a closing quote, even after a
  // trailing backslash, returns nullopt.
  if (raw.front() == '"') {
    std::string value;
    for (std::size_t i = 1; i < raw.size(); ++i) {
      const char c = raw[i];
      if (c == '"') {
        const auto rest = trim_blanks(raw.substr(i + 1));
        if (!rest.empty() && rest.front() != '#') return std::nullopt;
        return value;
      }
      if (c == '\\' && i + 1 < raw.size()) {
        const char e = raw[++i];
        switch (e) {
          case 'n':
            value += '\n';
            break;
          case 't':
            value += '\t';
            break;
          case 'r':
            value += '\r';
            break;
          default:
            value += e;
            break;
        }
        continue;
      }
      value += c;
    }
    return std::nullopt;
  }
  // Unquoted: a " #" starts a comment.
  std::string_view value = raw;
  // Starting at index 1 and needing a blank before '#' keeps a '#' inside the value. a=x#y gives
  // "x#y", while a=x #y gives "x".
  for (std::size_t i = 1; i < value.size(); ++i) {
    if (value[i] == '#' && is_blank(value[i - 1])) {
      value = value.substr(0, i);
      break;
    }
  }
  value = trim_blanks(value);
  // A quote left in an unquoted value, as in a=x"y, makes the line malformed.
  if (value.find_first_of("\"'") != std::string_view::npos) return std::nullopt;
  return std::string(value);
}

// The variables the file may set.
bool is_proxy_variable(std::string_view name) {
  // The list holds both the lowercase and the uppercase spelling of each name; no other case mix
  // matches.
  constexpr std::array<std::string_view, 8> names = {"http_proxy", "https_proxy", "all_proxy", "no_proxy",
                                                     "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"};
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Walks from start through each parent. The parent_path() == folder test stops at the root, whose
// parent is itself. An error from is_regular_file counts as no file.
std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start) {
  std::filesystem::path folder = start;
  for (;;) {
    const auto candidate = folder / ".env";
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    if (!folder.has_parent_path() || folder.parent_path() == folder) return std::nullopt;
    folder = folder.parent_path();
  }
}

DotenvParse parse_dotenv(std::string_view text) {
  DotenvParse result;
  std::size_t line_number = 0;
  // line_number counts blank and comment lines too, so the error names the line as it appears in
  // the file.
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a trailing newline is still parsed, and a trailing newline yields no
    // extra empty line.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    line = trim_blanks(line);
    if (line.empty() || line.front() == '#') continue;
    // A shell-style "export " prefix is dropped before the '=' is searched for.
    if (line.starts_with("export ")) line = trim_blanks(line.substr(7));
    const auto eq = line.find('=');
    // A line with no '=' gets an empty key, so it is malformed, and so is "=x".
    const auto key = eq == std::string_view::npos ? std::string_view() : trim_blanks(line.substr(0, eq));
    bool key_ok = !key.empty();
    for (const char c : key) key_ok = key_ok && is_key_char(c);
    // parse_value runs only when key_ok holds, which also means eq is not npos.
    auto value = key_ok ? parse_value(line.substr(eq + 1)) : std::nullopt;
    if (!value) {
      result.error = fmt::format("malformed line {} in .env", line_number);
      return result;
    }
    result.pairs.emplace_back(std::string(key), std::move(*value));
  }
  return result;
}

std::expected<std::filesystem::path, std::string> load_dotenv() {
  std::error_code ec;
  // The search starts at the working directory, not at the executable's folder.
  const auto start = std::filesystem::current_path(ec);
  if (ec) return std::unexpected(files::error_text(ec));
  const auto file = find_dotenv(start);
  if (!file) return std::unexpected(std::string("no .env file found"));
  const auto content = files::read_whole_file(*file);
  if (!content) return std::unexpected(std::string("could not read ") + files::utf8_of(*file));
  const auto parsed = parse_dotenv(*content);
  // The file may come with an unpacked download, so a variable that changes what code the
  // process or its helpers load (LD_PRELOAD, GTK_PATH, BROWSER...) is never taken from it.
  std::vector<std::string> ignored;
  for (const auto& [key, value] : parsed.pairs) {
    if (is_proxy_variable(key)) {
      platform::set_variable_unless_set(key, value);
    } else if (std::find(ignored.begin(), ignored.end(), key) == ignored.end()) {
      ignored.push_back(key);
    }
  }
  if (!ignored.empty()) {
    print_linef("Ignored .env variables (only proxy settings are taken): {}", fmt::join(ignored, ", "));
  }
  // Pairs before a malformed line have already been applied above; only after that is the parse
  // error returned.
  if (!parsed.error.empty()) return std::unexpected(parsed.error);
  return *file;
}

}  // namespace studvane
