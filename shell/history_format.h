#pragma once
// The one definition of the address history's format: an entry is the listed
// address, "|" and the owner's name; the entries stand in cfg.ini's value
// joined by "|*|". Pure text rules.
#include <optional>
#include <string>
#include <string_view>

namespace velmora {

inline constexpr std::string_view history_separator = "|*|";

// The history entry of a listed address: address "|" owner name, with every
// "|*|" folded into a single "|", so that one listed address is always one
// entry, whatever the page's title holds.
std::string history_entry(std::string_view album_address, std::string_view owner_name);

// The address of an entry that has exactly two "|"-separated pieces. An empty
// owner name (one piece) or one that holds "|" (three or more) cannot be told
// apart from the address: nullopt.
std::optional<std::string> history_entry_address(std::string_view entry);

}  // namespace velmora
