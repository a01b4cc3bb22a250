// What base/files.hpp does the same on every system; the system's own calls are in posix/ and win32/.

#include "base/files.hpp"

#include <utility>

namespace studvane::files {
namespace {

// Gives the Failure values their texts. A std::error_code keeps only the number and a reference to
// this category, and asks the category for the text when it is needed.
class FailureCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "studvane"; }
  std::string message(int value) const override {
    switch (static_cast<Failure>(value)) {
      case Failure::not_regular:
        return "Not a regular file";
      case Failure::short_copy:
        return "The file was shorter than its size when it was copied";
      case Failure::more_than_one_name:
        return "The file has more than one name";
      case Failure::not_utf8:
        return "stream did not contain valid UTF-8";
    }
    return "Unknown failure " + std::to_string(value);
  }
};

}  // namespace

// A single static instance, because error codes compare their categories by address: two instances
// would make equal failures compare unequal.
const std::error_category& failure_category() {
  static const FailureCategory category;
  return category;
}

// Found by argument-dependent lookup through the is_error_code_enum specialization in the header,
// so a Failure converts straight to a std::error_code.
std::error_code make_error_code(Failure failure) { return {static_cast<int>(failure), failure_category()}; }

std::error_code system_error(int number) { return {number, std::system_category()}; }

// Through reset, the value this File held before is closed first, then other's value is taken
// over.
File& File::operator=(File&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

// Leaves this File empty, so its destructor closes nothing; the caller now owns the returned
// value.
File::Native File::release() noexcept { return std::exchange(m_native, k_none); }

bool exists(const fs::path& path) { return kind_of(path) != Kind::none; }

std::expected<std::string, std::error_code> read_whole_file(const fs::path& path) {
  const auto opened = open_regular_file(path);
  if (!opened) return std::unexpected(opened.error());
  std::string content;
  if (const auto error = read_all(opened->file, content)) return std::unexpected(error);
  return content;
}

// With capacity 8 and 5 bytes held, writing 4 bytes flushes the 5 and then keeps the 4; writing 10
// bytes flushes the 5, then sends all 10 straight through.
std::error_code BufferedWriter::write(std::string_view data) {
  if (m_buffer.size() + data.size() > m_capacity) {
    if (const auto error = flush()) return error;
  }
  if (data.size() >= m_capacity) return write_all(m_file, data);
  m_buffer.insert(m_buffer.end(), data.begin(), data.end());
  return {};
}

// The buffer is emptied even when the write fails, so those bytes are never sent again by a later
// flush.
std::error_code BufferedWriter::flush() {
  const auto error = write_all(m_file, std::string_view(m_buffer.data(), m_buffer.size()));
  m_buffer.clear();
  return error;
}

}  // namespace studvane::files
