// What the download writes to disk: the album folder named after a title
// from the site, and the photo file names.
// Arguments: album title, album number and photo index (read as numbers),
// picture address.
#include <algorithm>
#include <string>

#include "download/photo_names.h"
#include "fuzz/fuzz_support.h"
#include "text/gbk_text.h"

namespace {

bool is_reserved_device_name(std::string_view name) {
  std::string stem = velmora::ascii_lower(name.substr(0, name.find('.')));
  static const char* const reserved[] = {"con", "prn", "aux", "nul"};
  for (const char* device : reserved) {
    if (stem == device) return true;
  }
  return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto args = velmora::fuzz::arguments(data, size, 3);
  const std::string_view title = args[0], numbers = args[1], address = args[2];
  const std::int32_t album_number = velmora::read_number(numbers);

  const std::string folder = velmora::album_folder_name_utf8(title, album_number);
  FUZZ_CHECK(!folder.empty());
  FUZZ_CHECK(folder != "." && folder != "..");
  FUZZ_CHECK(folder.size() <= velmora::album_folder_name_max_bytes);
  FUZZ_CHECK(folder.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos);
  FUZZ_CHECK(folder.back() != '.' && folder.back() != ' ');
  FUZZ_CHECK(velmora::fuzz::is_valid_utf8(folder));
  FUZZ_CHECK(!is_reserved_device_name(folder));

  const std::string extension = velmora::picture_extension(address);
  FUZZ_CHECK(extension.size() <= 4);
  FUZZ_CHECK(extension.empty() || extension.back() != '.');
  FUZZ_CHECK(std::all_of(extension.begin(), extension.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  }));

  // Photo indexes count from 1, up to the photo count of a large album.
  const std::int32_t photo_index = 1 + static_cast<std::int32_t>(static_cast<std::uint32_t>(album_number) % 1000000);
  const std::string base = velmora::photo_base_name(photo_index);
  FUZZ_CHECK(base.size() == 5 && base.find_first_not_of("0123456789") == std::string::npos);
  const int suffix = 1 + static_cast<int>(static_cast<std::uint32_t>(photo_index) % velmora::last_photo_suffix);
  const std::string suffixed = velmora::suffixed_photo_name(base, suffix);
  FUZZ_CHECK(suffixed.size() == 9 && suffixed.starts_with(base + "-"));
  return 0;
}
