// Request paths of the page scheme and the asset scheme, any bytes: a page path is answered with
// a key of the table, percent-decoding only ever shortens, and the asset scope test holds its
// patterns to their folders.

#include <fmt/format.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "framework/grant.hpp"
#include "framework/page_files.hpp"
#include "fuzz_support.hpp"

using namespace studvane;
using namespace studvane::framework;
using namespace studvane::fuzzing;

namespace {

// Keys as the page build makes them, sorted; only the keys matter to the lookup.
const PageFiles& page_files() {
  // The keys are sorted as the page build emits them. They include one with a space and one with
  // non-ASCII bytes. The contents are empty because the lookup reads only the keys.
  static const EmbeddedFile files[] = {
      {"/about.html", {}}, {"/assets/index-3f2a.css", {}}, {"/assets/index-9b1c.js", {}},   {"/docs/index.html", {}},
      {"/index.html", {}}, {"/space name.png", {}},        {"/\xc3\xa9t\xc3\xa9.html", {}},
  };
  // The table is built once, and the reference returned to every caller stays valid for the whole
  // process.
  static const PageFiles table(EmbeddedPages{files});
  return table;
}

// Every byte becomes "%" and two uppercase hex digits, so "a/" gives "%61%2F". Decoding the result
// must give back the input exactly, whatever bytes it held.
std::string percent_encode_all(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) out += fmt::format("%{:02X}", c);
  return out;
}

// Runs every page-scheme check on one request path: the key lookup, the percent-decoding rules,
// the MIME type of the key and the own-address test.
void page_path(std::string_view path) {
  const std::string key = page_key_for(page_files(), path);
  check(page_files().find(key) != nullptr, "a page path is answered with a key of the table");
  const std::string decoded = percent_decode(path);
  check(decoded.size() <= path.size(), "percent-decoding never lengthens");
  check(percent_decode(percent_encode_all(path)) == path, "encoding every byte decodes back");
  // A path with no percent sign must decode to itself unchanged.
  check(path.find('%') != std::string_view::npos || decoded == path, "without % nothing changes");
  const std::string type = mime_type_for(key);
  check(type.find('/') != std::string::npos, "a MIME type has a slash");
  const std::string uri = "app://localhost" + std::string(path);
  // The two checks go both ways: a bare path is accepted as ours only if it already starts with
  // the scheme and host, and every empty or slash-led path becomes ours once the prefix is added.
  if (is_own_page_address(path)) check(path.starts_with("app://localhost"), "own pages are on app://localhost");
  if (path.empty() || path.front() == '/') check(is_own_page_address(uri), "any path of app://localhost is ours");
}

void asset_path(std::string_view encoded) {
  static const std::vector<std::filesystem::path> scope = {"/srv/app/**", "/srv/res/*.png"};
  // The scope test sees the decoded path, so an encoded "%2F" counts as a real folder separator.
  const std::string path = percent_decode(encoded);
  if (path_in_scope(scope, path)) {
    const bool in_app = path.starts_with("/srv/app/");
    const bool in_res =
        path.starts_with("/srv/res/") && path.ends_with(".png") && path.find('/', 9) == std::string::npos;
    check(in_app || in_res, "a path in scope lies under one of its patterns");
  }
}

void wildcard(std::string_view input) {
  // The input is split at its first NUL into a pattern and a text. When there is no NUL the text
  // is the pattern itself, so a plain pattern must then match itself.
  const auto cut = input.find('\0');
  const std::string_view pattern = input.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? pattern : input.substr(cut + 1);
  const bool plain = pattern.find_first_of("*?") == std::string_view::npos;
  for (const bool separator : {false, true}) {
    const bool matched = wildcard_match(pattern, text, separator);
    if (plain) check(matched == (pattern == text), "a pattern without wildcards matches only itself");
    check(wildcard_match("**", text, separator), "** matches every text");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return -1;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  // The first byte modulo 3 picks the target; for example, 0x05 gives 2, which goes to wildcard.
  switch (data[0] % 3) {
    case 0:
      page_path(rest);
      break;
    case 1:
      asset_path(rest);
      break;
    default:
      wildcard(rest);
      break;
  }
  return 0;
}
