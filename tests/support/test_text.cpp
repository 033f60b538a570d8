/*
 * Shared test helpers: a temporary folder that removes itself, whole-file reads and writes in
 * binary mode, repeatable pseudo-random picture bytes, and a recursive listing of a tree for
 * before/after comparison.
 */
#include "support/test_text.h"

#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace velmora::testing {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place and creates the folder, so pattern then holds
  // the real path.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable again first, so read-only fixtures go too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string picture_bytes(int album, int photo, std::size_t size) {
  std::string bytes(size, '\0');
  // Each (album, photo) pair seeds its own sequence, so the same arguments always give the same
  // bytes.
  std::uint32_t state = static_cast<std::uint32_t>(album * 7919 + photo * 104729 + 1);
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    // Each byte is the top 8 bits of the state after one linear congruential step.
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

std::set<std::string> listing(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::set<std::string> entries;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // Entries are relative to root, so listings of an unchanged tree compare equal; links are not
    // followed, and a file's size is part of its entry, so a rewrite with another length shows.
    std::string entry = fs::relative(it->path(), root).string();
    if (it->is_symlink())
      entry += " -> link";
    else if (it->is_directory())
      entry += "/";
    else
      entry += " " + std::to_string(it->file_size());
    entries.insert(entry);
  }
  return entries;
}

}  // namespace velmora::testing
