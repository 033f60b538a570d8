#include "shell/history.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/app_state.h"
#include "shell/history_format.h"
#include "shell/ini_file.h"
#include "text/cut_text.h"
#include "text/gbk_text.h"

namespace velmora {
namespace {

constexpr std::string_view history_section = "ls";
constexpr std::string_view history_key = "ls";
// Positions of the split value that count; the first is the empty piece
// before the leading separator, so a value this program wrote shows 19.
constexpr int history_positions = 20;

// An entry that ends in "|*" would run into the separator written after it
// ("a|*" + "|*|" reads back as "a" and "*|..."), changing the next entry at
// every start: its dangling "*" goes.
void drop_dangling_separator(std::string& entry) {
  if (entry.ends_with("|*")) entry.pop_back();
}

// The entry as it can be stored: on one line of cfg.ini, and without a
// dangling separator.
std::string storable_entry(std::string_view entry) {
  std::string stored = one_line_value(entry);
  drop_dangling_separator(stored);
  return stored;
}

// The first `count` pieces of `text` split at `separator`, by the rules of
// split_text; the pieces after them are never looked at, so a huge stored
// value costs no more than its first entries.
std::vector<std::string> first_pieces(std::string_view text, std::string_view separator, int count) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < text.size() && static_cast<int>(pieces.size()) < count) {
    std::size_t at = find_text(text, separator, start);
    if (at == npos) {
      pieces.emplace_back(text.substr(start));
      break;
    }
    pieces.emplace_back(text.substr(start, at - start));
    start = at + separator.size();
  }
  return pieces;
}

// The history in the value of cfg.ini. A zero byte in it (a damaged or
// hand-edited file) ends the entry it stands in, as it ends any text, but not
// the value: the entries after it stay. A lead byte the cut leaves without
// its second byte goes too, or it would hide the separator that follows.
std::string history_text_of(const std::string& value) {
  if (value.find('\0') == npos) return value;
  std::string kept;
  kept.reserve(value.size());
  std::size_t start = 0;
  for (;;) {
    std::size_t at = find_text(value, history_separator, start);
    std::string_view piece = std::string_view(value).substr(start, at == npos ? npos : at - start);
    std::size_t zero = piece.find('\0');
    if (zero != npos) {
      std::string cut = cut_text(piece, zero);
      drop_dangling_separator(cut);
      kept.append(cut);
    } else {
      kept.append(piece);
    }
    if (at == npos) break;
    kept.append(history_separator);
    start = at + history_separator.size();
  }
  return kept;
}

}  // namespace

void remember_address(AppState& app, const std::string& entry) {
  const std::string new_entry = storable_entry(entry);
  std::vector<HistoryMenuItem> items;
  {
    // Held for the whole read-change-write of the file, so two callers never
    // interleave. The menu is handed to the window after it is let go.
    std::lock_guard lock(app.shell.history_mutex);
    // An empty settings path keeps the history in memory
    // only, and no file is read or written anywhere.
    const bool has_file = !app.shell.settings_path.empty();
    const std::string stored =
        has_file ? read_profile_string(app.shell.settings_path, history_section, history_key) : std::string();
    std::string history_text = history_text_of(stored);
    // An entry already in the history (even inside a longer one) keeps its
    // place.
    if (!new_entry.empty() && find_text(history_text, new_entry) == npos) {
      history_text = new_entry + std::string(history_separator) + history_text;
    }
    std::string normalised;
    std::vector<std::string> pieces = first_pieces(history_text, history_separator, history_positions);
    for (int position = 1; position <= static_cast<int>(pieces.size()) && position <= history_positions; ++position) {
      const std::string& piece = pieces[position - 1];
      if (piece.empty()) continue;
      normalised.append(history_separator).append(piece);
      items.push_back(HistoryMenuItem{piece, history_id_base + position});
    }
    // An empty history writes nothing: a file that holds none keeps what it
    // holds. Nor does a history that is already stored as it would be
    // written (every start, and an address remembered again): the file is
    // rewritten, with its fsync, only when the history changes. A line break
    // inside a stored entry (a hand-edited file) is a change: it is written
    // as a blank. A failed write (read-only file) leaves the menu as built.
    const bool stored_as_written = normalised == stored && normalised.find_first_of("\r\n") == std::string::npos;
    if (has_file && !normalised.empty() && !stored_as_written) {
      write_profile_string(app.shell.settings_path, history_section, history_key, normalised);
    }
    app.shell.history_items = items;
  }
  app.views.history_changed(items);
}

void load_history(AppState& app) { remember_address(app, ""); }

void remember_listed_address(AppState& app, const std::string& address, const std::string& owner_name) {
  remember_address(app, history_entry(address, owner_name));
}

void pick_history_item(AppState& app, int command_id) {
  std::string text;
  {
    std::lock_guard lock(app.shell.history_mutex);
    for (const HistoryMenuItem& item : app.shell.history_items) {
      if (item.command_id == command_id) {
        text = item.text;
        break;
      }
    }
  }
  // An entry whose address cannot be told apart does nothing.
  if (std::optional<std::string> address = history_entry_address(text)) app.window.set_url_text(*address);
}

}  // namespace velmora
