/*
 * Converts between GBK program text and toolkit strings by going through UTF-8 both ways: GBK to
 * UTF-8 to wxString, and back.
 */
#include "shell/wx/wx_text.h"

#include "text/gbk_text.h"
#include "web/encoding.h"

namespace velmora {

wxString gbk_to_wx(std::string_view gbk) {
  std::string utf8 = text_to_utf8(gbk);
  return wxString::FromUTF8(utf8.data(), utf8.size());
}

wxString gbk_to_wx_label(std::string_view gbk) { return gbk_to_wx(replace_text(gbk, "\r\n", "\n")); }

std::string wx_to_gbk(const wxString& text) { return utf8_to_text(text.utf8_string()); }

}  // namespace velmora
