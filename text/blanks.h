#pragma once
// The blanks around a value: one set for every reader of header lines and
// settings lines, so that the same text means the same value wherever it is
// read, and a value written to be read back knows what reading drops.
#include <string_view>

namespace velmora {

// `text` without the spaces, tabs, CRs and LFs at its two ends; the text
// between stays as it is. Space and tab are the blanks a header field or an
// INI line holds around its value; CR and LF are what a line's ending leaves
// on it (a header line as the transfer hands it over, a stray CR before a
// CR LF). Vertical tab, form feed, a zero byte and the full-width space are
// content: HTTP counts none of them as whitespace, and a settings value that
// holds one keeps it.
std::string_view trim_blanks(std::string_view text);

}  // namespace velmora
