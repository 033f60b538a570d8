#pragma once
// The one place where program text (GBK) meets the toolkit's strings.
#include <wx/string.h>

#include <string>
#include <string_view>

namespace velmora {

// Program text (GBK) to a toolkit string.
wxString gbk_to_wx(std::string_view gbk);

// The same for a label or a message: "\r\n" line breaks become "\n", the
// only break the toolkit's labels know.
wxString gbk_to_wx_label(std::string_view gbk);

// A toolkit string to program text (GBK); what GBK lacks becomes "?".
std::string wx_to_gbk(const wxString& text);

}  // namespace velmora
