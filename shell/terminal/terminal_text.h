#pragma once
// How a text goes onto a line of velmora-cli's output: the program's texts
// turned into UTF-8, titles kept on one line and in one column, arguments and
// paths quoted with their control characters escaped, and JSON string
// literals. Pure text in, text out: nothing here writes anywhere.
#include <string>
#include <string_view>

#include "catalogue/album_list_page.h"

namespace velmora {

// A program text (a title, an address off a page) as UTF-8 for the terminal.
std::string to_terminal(std::string_view text);

// "1 photo", "3 photos": a count with its noun for the summary lines.
std::string counted(long long count, const char* noun);

// A title on one line of a tab-separated listing: tabs, line breaks and other
// control characters become spaces, which would split its line or its columns.
std::string one_field(std::string utf8);

// An argument or path as a message quotes it: control characters are shown
// as escapes (\n, \t, \x1b), so that a line break inside an argument cannot
// split a message or forge a line of its own, nor an escape sequence drive
// the terminal.
std::string shown(std::string_view utf8);

// A JSON string literal holding `utf8` (quotes, backslashes and control
// characters escaped; everything else, multi-byte characters included, as is).
std::string json_string(std::string_view utf8);

// A listed album's photo count as a number for the listings and the summary:
// the count's number; for a count the page gave as other text, the ASCII
// digits it starts with ("1.5" -> 1; no digits, full-width ones too -> 0).
long long photo_count_number(const PhotoCount& count);

}  // namespace velmora
