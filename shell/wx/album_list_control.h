#pragma once
// The album list: a list control that keeps no rows of its own. It holds the
// rows the window was given (GBK, as they arrived, packed one after another
// in one text) and hands the toolkit the text of a cell only when that cell
// is drawn, so a list of any length costs its texts and a few bytes a row,
// not one widget row per album. Columns, widths, selection, clicks and keys
// are those of an ordinary report list. UI thread only.
#include <wx/listctrl.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "window/window_port.h"

namespace velmora {

class AlbumListControl : public wxListCtrl {
 public:
  AlbumListControl(wxWindow* parent, const wxPoint& position, const wxSize& size);

  // Appends `rows` after the last row; the selection stays where it was.
  void append_rows(const std::vector<AlbumRow>& rows);
  // Takes every row away and the selection with them.
  void remove_all_rows();

  // Row `row`'s item value; 0 when there is no such row.
  std::int32_t album_number_at(long row) const;
  // The text of a cell as it was given (column 0 the title, 1 the count);
  // empty when there is no such row.
  std::string_view cell_text(long row, long column) const;

 protected:
  wxString OnGetItemText(long item, long column) const override;

 private:
  struct Row {
    std::size_t title_at;  // in texts_; the count text follows the title
    std::uint32_t title_size;
    std::uint32_t count_size;
    std::int32_t album_number;
  };
  const Row* row(long index) const;

  std::vector<Row> rows_;
  std::string texts_;
};

}  // namespace velmora
