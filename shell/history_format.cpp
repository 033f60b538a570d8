#include "shell/history_format.h"

#include <vector>

#include "text/gbk_text.h"

namespace velmora {

std::string history_entry(std::string_view album_address, std::string_view owner_name) {
  std::string entry = std::string(album_address) + "|" + std::string(owner_name);
  // Folding may make a new separator out of the pieces around it ("|*|*|"),
  // so it runs until none is left; every round makes the entry shorter.
  while (find_text(entry, history_separator) != npos) entry = replace_text(entry, history_separator, "|");
  return entry;
}

std::optional<std::string> history_entry_address(std::string_view entry) {
  std::vector<std::string> pieces = split_text(entry, "|");
  if (pieces.size() != 2) return std::nullopt;
  return std::move(pieces[0]);
}

}  // namespace velmora
