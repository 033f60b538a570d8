#pragma once
// Reading and writing one value of an INI settings file with the rules of the
// classic Windows profile-string functions, on any platform:
//  - "[section]" lines open a section; "key=value" lines inside it hold values;
//    section and key names compare with ASCII letter case ignored; the first
//    matching section and the first matching key in it count.
//  - Blanks (spaces, tabs and stray CRs, as text/blanks.h says) around a line,
//    before the "=" and after it are not part of the name or the value; a
//    value in matching double or single quotes loses them.
//    A value that would lose something that way is written inside double
//    quotes, so that every value reads back exactly as it was written.
//  - A line ends at LF or CR LF; a bare CR at the very end of the file ends
//    the last line too.
//  - Values are bytes (program text, GBK); nothing is converted.
// A write changes only the line of its key (or adds the key, or the section
// and the key, at the end) and keeps every other byte of the file. The new
// file replaces the old one in a single rename, so a reader never sees half a
// file. Nothing here throws.
#include <filesystem>
#include <string>
#include <string_view>

namespace velmora {

// `value` as one line of the file can hold it: it ends at its first zero byte,
// as any text does, and every line break (CR or LF) in it becomes a blank, as
// it would otherwise end the value's line and start another. Every value
// written here goes through this rule; a caller that shows or compares a value
// before writing it applies it first to see what will be stored.
std::string one_line_value(std::string_view value);

// The value of `key` in `section` of the INI text `content`; empty when the
// section or the key is missing.
std::string profile_value(std::string_view content, std::string_view section, std::string_view key);

// `content` with `key` in `section` set to `value`: the key's line rewritten
// in place, or a line appended to the section, or the section appended to the
// text. New lines use the line ending the text already uses (CR LF if none).
// Line breaks in `value` are stored as blanks, and it ends at a zero byte.
std::string with_profile_value(std::string_view content, std::string_view section, std::string_view key,
                               std::string_view value);

// The value of `key` in `section` of the file at `path`; empty when the file
// is missing, cannot be read or holds no such key.
std::string read_profile_string(const std::filesystem::path& path, std::string_view section, std::string_view key);

// Sets `key` in `section` of the file at `path`, creating the file when it is
// missing. False when the file cannot be replaced (a read-only file, a folder
// without write access, a folder in the way); the old file is then untouched.
bool write_profile_string(const std::filesystem::path& path, std::string_view section, std::string_view key,
                          std::string_view value);

}  // namespace velmora
