#pragma once
// The address history: the album addresses that produced an album list, kept
// in cfg.ini (section "ls", key "ls") and offered again in history_menu.
#include <string>

namespace velmora {

struct AppState;

inline constexpr int history_id_base = 13145;

// Empty entry: reload history_menu from cfg.ini and write the value back in
// its normalised form. Otherwise: put the entry first unless it is already
// there, rebuild the menu and write the file. Any thread.
void remember_address(AppState& app, const std::string& entry);

// Loads the history at start-up: history_menu from cfg.ini, and the value
// written back in its normalised form (remember_address with no entry).
void load_history(AppState& app);

// An album list came for `address`: its entry (history_entry) goes first.
void remember_listed_address(AppState& app, const std::string& address, const std::string& owner_name);

// The menu command `command_id`: when it names a history item whose text has
// an entry whose address can be told apart (history_entry_address), the
// address goes into url_edit.
void pick_history_item(AppState& app, int command_id);

}  // namespace velmora
