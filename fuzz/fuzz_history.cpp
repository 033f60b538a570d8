// The address history rebuilt from a cfg.ini on a real disk: the start-up
// reload (an empty entry) lists every entry of the file's first positions
// (each up to a zero byte in it),
// and the file it writes back gives the same entries at the next start.
// Arguments: the cfg.ini bytes, the entry remembered first (usually empty).
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "shell/app_state.h"
#include "shell/history.h"
#include "shell/ini_file.h"
#include "support/recording_window.h"
#include "text/cut_text.h"
#include "text/gbk_text.h"

namespace {

// One folder for the whole run, in memory when the system offers it, so the
// fuzzer is not bound by disk writes; removed when the process ends normally.
const std::filesystem::path& work_folder() {
  static const std::filesystem::path folder = [] {
    std::error_code ec;
    std::filesystem::path parent = "/dev/shm";
    if (!std::filesystem::is_directory(parent, ec)) parent = std::filesystem::temp_directory_path();
    std::string name = (parent / "velmora-fuzz-history-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) velmora::fuzz::property_failed("mkdtemp", __FILE__, __LINE__);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(work_folder(), ignored);
    });
    return std::filesystem::path(name);
  }();
  return folder;
}

std::vector<std::string> texts_of(const std::vector<velmora::HistoryMenuItem>& items) {
  std::vector<std::string> texts;
  for (const auto& item : items) texts.push_back(item.text);
  return texts;
}

std::vector<velmora::HistoryMenuItem> reload(const std::filesystem::path& folder) {
  velmora::testing::RecordingWindow window;
  velmora::AppState app(window, velmora::Hosts{"album.example.com", "update.example.com"},
                        velmora::ProgramFiles{folder / "velmora", folder});
  velmora::remember_address(app, "");
  return window.history_menu();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto args = velmora::fuzz::arguments(data, size, 2);
  const std::string_view file_bytes = args[0], entry = args[1];
  const std::filesystem::path& folder = work_folder();
  const std::filesystem::path settings = folder / "cfg.ini";
  {
    std::ofstream file(settings, std::ios::binary | std::ios::trunc);
    file.write(file_bytes.data(), static_cast<std::streamsize>(file_bytes.size()));
  }

  std::vector<velmora::HistoryMenuItem> first;
  if (entry.empty()) {
    const std::string held = velmora::read_profile_string(settings, "ls", "ls");
    first = reload(folder);
    // Every non-empty piece among the first 20 positions, at its position.
    std::vector<velmora::HistoryMenuItem> expected;
    const std::vector<std::string> pieces = velmora::split_text(held, "|*|");
    for (std::size_t i = 0; i < pieces.size() && i < 20; ++i) {
      // A zero byte ends the entry it stands in (between characters), not the
      // value; an entry the cut leaves ending in "|*" loses its "*", which
      // would run into the next separator.
      const std::size_t zero = pieces[i].find('\0');
      std::string piece = zero == std::string::npos ? pieces[i] : velmora::cut_text(pieces[i], zero);
      if (zero != std::string::npos && piece.ends_with("|*")) piece.pop_back();
      if (!piece.empty()) expected.push_back({piece, velmora::history_id_base + static_cast<int>(i) + 1});
    }
    FUZZ_CHECK(texts_of(first) == texts_of(expected));
    for (std::size_t i = 0; i < first.size(); ++i) FUZZ_CHECK(first[i].command_id == expected[i].command_id);
  } else {
    velmora::testing::RecordingWindow window;
    velmora::AppState app(window, velmora::Hosts{"album.example.com", "update.example.com"},
                          velmora::ProgramFiles{folder / "velmora", folder});
    velmora::remember_address(app, std::string(entry));
    first = window.history_menu();
  }
  FUZZ_CHECK(first.size() <= 20);

  // The next start finds the same entries; the written value begins with the
  // separator, so a hand-edited 20th entry is the only one it may lose, and a
  // line break inside an entry is stored as a blank.
  std::vector<std::string> kept = texts_of(first);
  if (kept.size() > 19) kept.resize(19);
  for (std::string& text : kept) {
    for (char& c : text)
      if (c == '\r' || c == '\n') c = ' ';
  }
  FUZZ_CHECK(texts_of(reload(folder)) == kept);
  return 0;
}
