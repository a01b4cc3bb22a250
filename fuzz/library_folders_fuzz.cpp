// Steam's library list as any text: parse_library_folders must answer a list or one of its error
// texts, the Steam folder first, each library once and existing; registry_text takes any bytes.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/files.hpp"
#include "base/text.hpp"
#include "core/diagnostics.hpp"
#include "core/steam_library.hpp"
#include "fuzz_support.hpp"

using namespace studvane;
using namespace studvane::fuzzing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The folders are made once per process, under the sandbox: a Steam folder that holds the game's
  // relative folder and a second library folder, so that paths in the list can point at folders
  // that really exist.
  static const fs::path steam = [] {
    const fs::path folder = sandbox() / "Steam";
    fs::create_directories(folder / game_relative_folder());
    fs::create_directories(sandbox() / "Library Two");
    return folder;
  }();
  static const fs::path list_file = sandbox() / "libraryfolders.vdf";
  // Empty input has no mode byte; returning -1 tells libFuzzer to leave this input out of its
  // corpus.
  if (size == 0) return -1;

  // The first byte picks what the registry says; the rest is the list file.
  const auto mode = data[0] % 4;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  MapRegistry registry;
  if (mode == 1) registry.set("SOFTWARE\\Valve\\Steam", "InstallPath", ascii_registry_text(steam.native()));
  if (mode == 2) registry.set("SOFTWARE\\Valve\\Steam", "InstallPath", ascii_registry_text(steam.native() + "/"));
  if (mode == 3) {
    // The input's length picks the value type: a size of 5 gives multi_sz and a size of 6 gives
    // expand_sz. Both conversions of registry_text get exercised with the same bytes.
    const auto type = (size % 2) ? platform::RegistryType::multi_sz : platform::RegistryType::expand_sz;
    platform::RegistryValue value{type, std::vector<std::uint8_t>(data + 1, data + size)};
    const auto converted = platform::registry_text(value);
    check(converted && is_valid_utf8(*converted), "registry text is UTF-8");
    check(converted->empty() || converted->back() != '\0', "trailing NULs are removed");
    registry.set("SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath", std::move(value));
  }

  write_bytes(list_file, text);
  const auto libraries = parse_library_folders(platform::RegistrySteamFolders(registry), list_file);
  if (!libraries) {
    const std::string& e = libraries.error();
    check(e.starts_with("Failed to read libraryfolders.vdf: ") ||
              e == "No valid library paths found in libraryfolders.vdf",
          "an error is one of the library list's texts");
    // A read failure is allowed only when the list text is not valid UTF-8.
    if (e.starts_with("Failed to read")) check(!is_valid_utf8(text), "only text that is not UTF-8 fails to read");
    return 0;
  }
  check(!libraries->empty(), "a list is never empty");
  // Only when the registry names the Steam folder must it lead the list. same_path is used rather
  // than ==, so the spelling with the trailing slash from mode 2 still counts as that folder.
  if (mode == 1 || mode == 2) check(same_path(libraries->front(), steam), "the Steam folder comes first");
  for (std::size_t i = 0; i < libraries->size(); ++i) {
    check(files::exists((*libraries)[i]), "every library exists");
    // Each library is compared with every earlier one, so any repeated folder is caught.
    for (std::size_t j = 0; j < i; ++j) check(!same_path((*libraries)[i], (*libraries)[j]), "no library twice");
  }
  const auto game = find_game_folder_in_library(*libraries);
  // The game counts as found only because the set-up created game_relative_folder inside the Steam
  // folder.
  if (mode == 1 || mode == 2) check(game.has_value(), "the game in the Steam folder is found");
  return 0;
}
