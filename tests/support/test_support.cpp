// What the tests share on every system; starting programs and the environment are the system's
// own (test_support_posix.cpp, test_support_win32.cpp), a call through the dispatcher is
// test_commands.cpp.

#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/files.hpp"

namespace studvane::support {

TempDir::TempDir() : m_path(make_temp_folder()) {}

// Errors go to ec, so the destructor never throws and a folder that cannot be removed stays
// behind.
TempDir::~TempDir() {
  std::error_code ec;
  // Read-only folders left by a test would stop the removal.
  for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Adding rwx for the owner, without taking away other bits, lets remove_all enter and empty
    // folders a test made read-only; the walk stops at the first error.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(m_path, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : m_name(std::move(name)) {
  // m_old stays nullopt when the variable was unset, so the destructor removes it again.
  if (const char* old = std::getenv(m_name.c_str())) m_old = old;
  set_environment(m_name, value);
}

ScopedEnv::~ScopedEnv() { set_environment(m_name, m_old); }

// If changing folder throws, the object is never built and its destructor does not run.
ScopedCwd::ScopedCwd(const fs::path& folder) : m_old(fs::current_path()) { fs::current_path(folder); }
ScopedCwd::~ScopedCwd() {
  std::error_code ec;
  fs::current_path(m_old, ec);
}

void write_file(const fs::path& path, std::string_view content) {
  // Missing parent folders are made first; a bare file name has no parent and writes into the
  // current folder.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Checked after the write, so a failure to open or to write both end in the exception.
  if (!out) throw std::runtime_error("cannot write " + files::utf8_of(path));
}

std::vector<std::string> file_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(files::utf8_of(e.path().filename()));
  // Sorted so that comparisons do not depend on the order the filesystem lists entries in.
  std::sort(names.begin(), names.end());
  return names;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + files::utf8_of(path));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each line ends at a line feed. "a\n\nb\n" gives {"a", "", "b"}, "" gives {}, and "a\nb" gives
// {"a"} and records a non-fatal failure for "b".
std::vector<std::string> split_lines(const std::string& out) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < out.size()) {
    const std::size_t end = out.find('\n', start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "unterminated line: " << out.substr(start);
      break;
    }
    lines.push_back(out.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::expected<void, std::string> RecordingLauncher::open_address(const std::string& address) {
  // With refuse_with set, nothing is recorded and its text comes back as the error.
  if (refuse_with) return std::unexpected(*refuse_with);
  addresses.push_back(address);
  return {};
}

std::expected<void, std::string> RecordingLauncher::open_folder(const std::string& path) {
  if (refuse_with) return std::unexpected(*refuse_with);
  folders.push_back(path);
  return {};
}

void FakeRegistry::set(const std::string& key, const std::string& name, platform::RegistryValue value) {
  // A second set for the same key and name replaces the value.
  m_values[{key, name}] = std::move(value);
}

void FakeRegistry::set_text(const std::string& key, const std::string& name, std::string_view utf8,
                            platform::RegistryType type) {
  // ICU turns the UTF-8 into UTF-16 units; with the NUL pushed after them, "ab" becomes three
  // units, six bytes.
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8);
  std::u16string units(text.getBuffer(), static_cast<std::size_t>(text.length()));
  units.push_back(u'\0');
  set(key, name, platform::RegistryValue{type, utf16le_bytes(units)});
}

std::optional<platform::RegistryValue> FakeRegistry::read_local_machine(std::string_view key,
                                                                        std::string_view value_name) const {
  // Every read is counted, misses too; m_reads is mutable because the override is const.
  ++m_reads;
  const auto it = m_values.find({std::string(key), std::string(value_name)});
  if (it == m_values.end()) return std::nullopt;
  return it->second;
}

std::vector<std::uint8_t> utf16le_bytes(std::u16string_view units) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(units.size() * 2);
  for (const char16_t unit : units) {
    bytes.push_back(static_cast<std::uint8_t>(unit & 0xff));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  return bytes;
}

std::string patterned_content(char seed, std::size_t size) {
  std::string content(size, '\0');
  // Position 0 holds seed, 1 holds seed+7, and 9 holds seed+2 (63 % 61). Within a 4096-byte block
  // the pattern repeats every 61 bytes, and i/4096 shifts it by one in each later block, so a
  // block moved by a multiple of 4096 does not line up with its neighbour.
  for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(seed + (i * 7 + i / 4096) % 61);
  return content;
}

}  // namespace studvane::support
