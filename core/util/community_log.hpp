#pragma once
// The diagnostic log community.log in the configuration folder: one line per entry,
// "<unix seconds> <text>\n", the text's control characters and bytes that are not UTF-8
// escaped (shown_text). A log grown past the limit is moved to community.log.old (one older
// generation only) before the next entry is written.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace obryn {

inline constexpr std::uint64_t kCommunityLogLimit = 262144;

// Appends one entry to community.log in config_dir(). Never fails and reports nothing: an
// entry that cannot be written is lost.
void community_log(std::string_view text);

// The same, in the given folder.
void community_log_in(const std::filesystem::path& folder, std::string_view text);

}  // namespace obryn
