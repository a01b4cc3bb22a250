// The selection file as any bytes: loading answers the trimmed name, null, or the read error;
// saving a name and loading it gives the name back trimmed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/text.hpp"
#include "core/selection_store.hpp"
#include "fuzz_support.hpp"

using namespace studvane;
using namespace studvane::fuzzing;

namespace {

// The file on disk must already hold `content`. Loading it must give back exactly what that
// content implies.
void expect_loaded(std::string_view content) {
  const auto loaded = load_selected_collection();
  // Bytes that are not valid UTF-8 must give a read error with this prefix, never a name.
  if (!is_valid_utf8(content)) {
    check(!loaded && loaded.error().starts_with("Error reading selected collection file: "),
          "a file that is not UTF-8 is a read error");
    return;
  }
  check(loaded.has_value(), "a UTF-8 file loads");
  const std::string_view trimmed = trim_white_space(content);
  // A file that holds only white space loads as no selection, not as an empty name.
  if (trimmed.empty()) {
    check(!loaded->has_value(), "a blank file is no selection");
  } else {
    check(loaded->has_value() && **loaded == trimmed, "the name is the file's text, trimmed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path file = [] {
    (void)sandbox();
    const auto folder = get_config_directory();
    // The configuration folder is looked up once and must lie inside the sandbox, so writing the
    // file never touches real settings.
    check(folder.has_value() && folder->native().starts_with(sandbox().native()), "the settings stay in the sandbox");
    fs::create_directories(*folder);
    return *folder / "selected_collection.txt";
  }();
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  write_bytes(file, content);
  expect_loaded(content);
  if (is_valid_utf8(content)) {
    // The untrimmed content is saved. Reloading must still give back the trimmed name.
    check(save_selected_collection(std::string(content)).has_value(), "a name saves");
    expect_loaded(content);
  }
  return 0;
}
