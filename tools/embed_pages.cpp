// Build-time generator: embeds the page build's files (Brotli-compressed, with the scripts' hash
// sources) and the default window icon into a C++ source file.
//   studvane-embed DIST_FOLDER ICON_ICO OUTPUT_CPP

#include <algorithm>
#include <fstream>
#include <iostream>
#include <iterator>

#include "tools/page_table.hpp"

int main(int argc, char** argv) {
  using namespace studvane::tools;
  if (argc != 4) {
    std::cerr << "usage: studvane-embed DIST_FOLDER ICON_ICO OUTPUT_CPP\n";
    return 2;
  }
  const auto table = build_page_table(argv[1]);
  if (!table) {
    std::cerr << "studvane-embed: " << table.error() << "\n";
    return 1;
  }
  // Keys start with "/" and use "/" between names, so only an index.html at the top of the folder
  // matches; one in a subfolder (key "/sub/index.html") does not count.
  if (!std::any_of(table->entries.begin(), table->entries.end(),
                   [](const PageEntry& entry) { return entry.key == "/index.html"; })) {
    std::cerr << "studvane-embed: " << argv[1] << " has no index.html; build the page first (make ui)\n";
    return 1;
  }
  // If the icon file cannot be opened, the stream reads nothing and ico stays empty, so
  // expand_icon rejects it as "not an ICO file" because it is shorter than 6 bytes.
  std::ifstream ico_in(argv[2], std::ios::binary);
  const std::vector<std::uint8_t> ico((std::istreambuf_iterator<char>(ico_in)), std::istreambuf_iterator<char>());
  const auto icon = expand_icon(ico);
  if (!icon) {
    std::cerr << "studvane-embed: " << argv[2] << ": " << icon.error() << "\n";
    return 1;
  }
  const std::string source = generated_source(*table, *icon);
  // The source goes to OUTPUT_CPP.tmp first and is renamed into place only after the write
  // succeeded, so a failed write never leaves a half-written OUTPUT_CPP.
  const std::string temporary = std::string(argv[3]) + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << source;
    // The inner block closes the file at its brace, so the rename below only ever moves a closed
    // file.
    if (!out) {
      std::cerr << "studvane-embed: cannot write " << temporary << "\n";
      return 1;
    }
  }
  std::filesystem::rename(temporary, argv[3]);
  return 0;
}
