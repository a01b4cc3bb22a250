#include "platform/path_key.hpp"

namespace studvane::platform {
namespace {

// Appends each component of `rest` that counts, followed by `mark`.
template <typename Char, typename IsSeparator>
void append_components(std::basic_string<Char>& key, std::basic_string_view<Char> rest, IsSeparator is_separator,
                       bool dot_counts, Char mark) {
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t stop = start;
    while (stop < rest.size() && !is_separator(rest[stop])) ++stop;
    const auto piece = rest.substr(start, stop - start);
    const bool dot = piece.size() == 1 && piece[0] == Char('.');
    if (!piece.empty() && (dot_counts || !dot)) {
      key += piece;
      key += mark;
    }
    start = stop + 1;
  }
}

}  // namespace

std::string posix_path_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 2);
  // Neither marker can be a component below: those never hold "/" and "." is skipped.
  if (path.starts_with('/')) {
    key += "//";
  } else if (path == "." || path.starts_with("./")) {
    key += "./";
  }
  append_components(key, path, [](char c) { return c == '/'; }, false, '/');
  return key;
}

std::u16string windows_path_key(std::u16string_view path) {
  const auto either = [](char16_t c) { return c == u'\\' || c == u'/'; };
  const auto backslash = [](char16_t c) { return c == u'\\'; };
  const auto is_letter = [](char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); };
  const auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - u'a' + u'A') : c; };
  // The next piece up to a separator, moving `at` past it and its separator.
  const auto take = [&path](std::size_t& at, auto is_separator) {
    std::size_t stop = at;
    while (stop < path.size() && !is_separator(path[stop])) ++stop;
    const auto piece = path.substr(at, stop - at);
    at = stop < path.size() ? stop + 1 : stop;
    return piece;
  };

  // The key starts with the prefix's kind, then its text, each ended by "\": no component holds
  // one, and a kind's mark (a letter and ":") is never a whole component either.
  std::u16string key;
  key.reserve(path.size() + 8);
  std::size_t at = 0;
  bool verbatim = false;
  bool drive = false;
  if (path.starts_with(u"\\\\?\\")) {
    verbatim = true;
    at = 4;
    if (path.size() >= 7 && is_letter(path[4]) && path[5] == u':' && path[6] == u'\\') {
      key += {u'V', u':', upper(path[4]), u'\\'};
      at = 6;
    } else if (path.substr(4, 4) == u"UNC\\") {
      at = 8;
      key += u"U:";
      key += take(at, backslash);
      key += u'\\';
      key += take(at, backslash);
      key += u'\\';
    } else {
      key += u"W:";
      key += take(at, backslash);
      key += u'\\';
    }
  } else if (path.size() >= 4 && path.substr(0, 4) == u"\\\\.\\") {
    at = 4;
    key += u"N:";
    key += take(at, either);
    key += u'\\';
  } else if (path.size() >= 2 && either(path[0]) && either(path[1]) && (path.size() == 2 || !either(path[2]))) {
    at = 2;
    key += u"S:";
    key += take(at, either);
    key += u'\\';
    key += take(at, either);
    key += u'\\';
  } else if (path.size() >= 2 && is_letter(path[0]) && path[1] == u':') {
    key += {u'D', u':', upper(path[0]), u'\\'};
    at = 2;
    drive = true;
  }
  const std::u16string_view rest = path.substr(at);
  // Only a drive may be followed by a relative path (C:Steam); every other prefix stands for a root.
  const bool from_root = (key.empty() || drive) && !rest.empty() && either(rest[0]);
  if (from_root) {
    key += u"R:\\";
  } else if (key.empty() && (rest == u"." || (rest.size() >= 2 && rest[0] == u'.' && either(rest[1])))) {
    // A leading "." counts only where it starts the path.
    key += u".:\\";
  }
  if (verbatim) {
    append_components(key, rest, backslash, true, u'\\');
  } else {
    append_components(key, rest, either, false, u'\\');
  }
  return key;
}

}  // namespace studvane::platform
