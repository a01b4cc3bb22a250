// Reads a Steam library list naming many distinct existing folders, the case where each entry
// has to be told apart from every earlier one, and reports how long that takes.
//   library_bench [ENTRIES ...]   (default 5000)

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "core/steam_library.hpp"
#include "support/test_support.hpp"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<std::size_t> sizes;
  for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoul(argv[i], nullptr, 10));
  if (sizes.empty()) sizes.push_back(5000);

  for (const std::size_t entries : sizes) {
    studvane::support::TempDir dir;
    std::string list = "\"libraryfolders\"\n{\n";
    for (std::size_t i = 0; i < entries; ++i) {
      const fs::path library = dir / fmt::format("library-{}", i);
      fs::create_directory(library);
      list += fmt::format("\t\"{}\"\n\t{{\n\t\t\"path\"\t\t\"{}\"\n\t}}\n", i, library.native());
    }
    list += "}\n";
    std::ofstream(dir / "libraryfolders.vdf") << list;

    const studvane::support::FakeSteamFolders no_steam;
    const auto started = std::chrono::steady_clock::now();
    const auto libraries = studvane::parse_library_folders(no_steam, dir / "libraryfolders.vdf");
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (!libraries || libraries->size() != entries) {
      std::cerr << "unexpected result: " << (libraries ? std::to_string(libraries->size()) : libraries.error()) << '\n';
      return 1;
    }
    std::cout << fmt::format("{} libraries: {:.3f} s\n", entries, took.count());
  }
  return 0;
}
