#include "core/diagnostics.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <mutex>

#include "base/files.hpp"
#include "base/text.hpp"

namespace studvane {
namespace {

// A function-local static is built on first use, so the lock exists even for lines printed during
// static initialization.
std::mutex& output_mutex() {
  static std::mutex mutex;
  return mutex;
}

// The line and its newline are joined before locking and handed to write_standard together. Any
// write error is discarded.
void write_whole(files::Standard stream, std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  // The lock keeps lines of two threads apart even when a long line needs several writes.
  std::lock_guard lock(output_mutex());
  (void)files::write_standard(stream, std::string_view(buffer.data(), buffer.size()));
}

// The plain space is the only separator counted as printable. Other spaces, line and paragraph
// separators, and control, format, surrogate, private-use and unassigned code points are escaped
// by quoted_text.
bool is_printable(UChar32 c) {
  if (c == ' ') return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

}  // namespace

void print_line(std::string_view line) { write_whole(files::Standard::output, line); }

void print_error_line(std::string_view line) { write_whole(files::Standard::error, line); }

void log_message(std::string_view message) { print_line(std::string("[Studvane] ").append(message)); }

std::string quoted_text(std::string_view bytes) {
  std::string out = "\"";
  for_each_code_point(bytes, [&out](std::int32_t c, std::string_view piece) {
    if (c < 0) {
      // Bytes that are not UTF-8 are written one by one as \xNN.
      for (const char byte : piece) out += fmt::format("\\x{:02x}", static_cast<unsigned char>(byte));
      return;
    }
    switch (c) {
      case '\\':
        out += "\\\\";
        return;
      case '"':
        out += "\\\"";
        return;
      case '\'':
        out += "\\'";
        return;
      case '\t':
        out += "\\t";
        return;
      case '\n':
        out += "\\n";
        return;
      case '\r':
        out += "\\r";
        return;
      case '\0':
        out += "\\0";
        return;
      default:
        break;
    }
    if (!is_printable(c) || u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out += piece;
    }
  });
  out += '"';
  return out;
}

std::string quoted(const fs::path& path) { return quoted_text(files::utf8_of(path)); }

// Two paths a and b give ["a", "b"], and an empty vector gives [].
std::string quoted_list(const std::vector<fs::path>& paths) {
  std::string out = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(paths[i]);
  }
  out += "]";
  return out;
}

// Unlike quoted, this output has no quotes and no escapes.
std::string path_text(const fs::path& path) { return utf8_lossy(files::utf8_of(path)); }

}  // namespace studvane
