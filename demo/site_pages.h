#pragma once
// The pages of the demo site, written from its content: pure functions, text
// in and text out, with no server behind them, so that a test can make the
// very page the site would send and serve it (or feed it to a reader) as it
// likes. Album pages are UTF-8; the update page is GBK. `host` is the Host a
// page names its absolute addresses with ("localhost:47180"), never with a
// user's sub-domain.
#include <string>
#include <vector>

#include "demo/demo_content.h"

namespace velmora::demo {

// A user's album list: the owner's name in <title>NAME的相册</title>, then one
// <div class="Sets"> block an album, in the order of user.albums, with its
// link, its cover (in src="…", or in src_data="…" only), its title_html as it
// stands and its listed count.
std::string album_list_page(const DemoUser& user, const std::string& host);

// Thumbnail page `page_number` (from 1) of `album`: its photos, each an
// <a class="lightbox lb[album] ListPhoto" href=BIG><img src=THUMBNAIL>, and a
// "下一页" link to the next page unless it is the last. The caller keeps
// page_number within 1..thumbnail_page_count(album).
std::string thumbnail_page(const DemoUser& user, const DemoAlbum& album, int page_number, const std::string& host);

// The site's front page: a link to every user's album list, and the
// sub-domain form of each.
std::string site_index_page(const std::vector<DemoUser>& users, const std::string& host);

// The page of a 404 answer, saying `what` is missing.
std::string not_found_page(const std::string& what);

// The update page (GBK) announcing `latest_version`, with release notes.
std::string demo_banner_gbk(const std::string& latest_version);

}  // namespace velmora::demo
