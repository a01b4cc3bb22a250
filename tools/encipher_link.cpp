// Makes a download-table text from a link: XOR with the link key, then standard base64.
//   encipher-link LINK [KEY]   (KEY defaults to the compiled-in link key)

#include <cstdio>
#include <string_view>

#include "core/download_links.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fputs("usage: encipher-link LINK [KEY]\n", stderr);
    return 2;
  }
  const std::string_view key = argc == 3 ? std::string_view(argv[2]) : studvane::k_link_key;
  if (key.empty()) {
    std::fputs("encipher-link: the key must not be empty\n", stderr);
    return 2;
  }
  const auto text = studvane::encipher_link(argv[1], key);
  std::printf("%s\n", text.c_str());
  return 0;
}
