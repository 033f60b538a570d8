#include "shell/wx/album_list_control.h"

#include <limits>

#include "shell/wx/wx_text.h"

namespace velmora {

AlbumListControl::AlbumListControl(wxWindow* parent, const wxPoint& position, const wxSize& size)
    : wxListCtrl(parent, wxID_ANY, position, size,
                 wxLC_REPORT | wxLC_VIRTUAL | wxLC_HRULES | wxLC_VRULES | wxBORDER_SUNKEN) {}

void AlbumListControl::append_rows(const std::vector<AlbumRow>& rows) {
  if (rows.empty()) return;
  rows_.reserve(rows_.size() + rows.size());
  for (const AlbumRow& given : rows) {
    // A text longer than a row can note (4 GiB) is cut; no page that long
    // is ever read.
    constexpr std::size_t most = std::numeric_limits<std::uint32_t>::max();
    const std::string_view title = std::string_view(given.title).substr(0, most);
    const std::string_view count = std::string_view(given.count_text).substr(0, most);
    rows_.push_back(Row{texts_.size(), static_cast<std::uint32_t>(title.size()),
                        static_cast<std::uint32_t>(count.size()), given.album_number});
    texts_.append(title).append(count);
  }
  // The control learns only the new count; it asks for the texts of the rows
  // it draws, and redraws only when a new row falls inside its view.
  SetItemCount(static_cast<long>(rows_.size()));
}

void AlbumListControl::remove_all_rows() {
  // The control lets go of its count (and its selection) before the rows go,
  // so that no draw in between asks for a row that is gone.
  DeleteAllItems();
  std::vector<Row>().swap(rows_);
  std::string().swap(texts_);
}

const AlbumListControl::Row* AlbumListControl::row(long index) const {
  if (index < 0 || static_cast<std::size_t>(index) >= rows_.size()) return nullptr;
  return &rows_[static_cast<std::size_t>(index)];
}

std::int32_t AlbumListControl::album_number_at(long index) const {
  const Row* found = row(index);
  return found != nullptr ? found->album_number : 0;
}

std::string_view AlbumListControl::cell_text(long index, long column) const {
  const Row* found = row(index);
  if (found == nullptr) return {};
  const std::string_view all(texts_);
  if (column == 0) return all.substr(found->title_at, found->title_size);
  return all.substr(found->title_at + found->title_size, found->count_size);
}

wxString AlbumListControl::OnGetItemText(long item, long column) const { return gbk_to_wx(cell_text(item, column)); }

}  // namespace velmora
