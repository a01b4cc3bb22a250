/*
 * Defines the link key and an empty link table: the span covers the one-entry array with a length
 * of zero.
 */
#include "core/encrypted_urls.hpp"

namespace studvane {

const std::string_view k_link_key = "FjO[69(cK.7$r4bTR8ub*S7,fs>>.7-.O";

namespace {
constexpr std::pair<std::string_view, std::string_view> k_table[] = {
    {"", ""},
};
}  // namespace

const std::span<const std::pair<std::string_view, std::string_view>> k_download_links(k_table, 0);

}  // namespace studvane
