// The real window's interface, used as the catalogue, the download and the
// update use it: from the UI thread and from threads of their own. The window
// runs in this process on a private X display.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/app_state.h"
#include "shell/wx/wx_window_port.h"
#include "support/private_display.h"
#include "support/test_text.h"
#include "support/window_harness.h"

namespace velmora {
namespace {

// A private X server for the whole test program, and the toolkit on it.
class PrivateDisplayEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    display_ = std::make_unique<testing::PrivateDisplay>();
    ASSERT_TRUE(display_->running()) << display_->error();
    ASSERT_TRUE(start_window_toolkit()) << "the toolkit did not start on " << std::getenv("DISPLAY");
  }
  void TearDown() override { display_.reset(); }

 private:
  std::unique_ptr<testing::PrivateDisplay> display_;
};

[[maybe_unused]] ::testing::Environment* const display =
    ::testing::AddGlobalTestEnvironment(new PrivateDisplayEnvironment);

class WindowPortTest : public ::testing::Test {
 protected:
  testing::TempDir folder;
  WxWindowPort port;
  AppState app{port, Hosts{"127.0.0.1:1", "127.0.0.1:1"}, ProgramFiles{folder.path() / "velmora", folder.path()}};
  WindowHarness window{app, port};
};

TEST_F(WindowPortTest, OperationsFromAnotherThreadReachTheWindow) {
  const std::string long_title = [] {
    std::string title = "x";
    for (int i = 0; i < 200; ++i) title += "相";  // 401 bytes: the cut must fall between characters
    return title;
  }();
  window.run_on_other_thread([&] {
    port.set_url_text("http://localhost/photos/安娜/albums/");
    EXPECT_EQ(port.url_text(), "http://localhost/photos/安娜/albums/");
    port.set_status_text("[安娜] 合计 3个相册");
    port.set_enter_enabled(false);

    port.append_albums({{"第一", -5, "7张"}});
    port.append_albums({{"第二", INT32_MIN, "0张"}, {long_title, INT32_MAX, "12张"}});

    port.set_history_menu({{"http://x/|安娜", 13146}});
    port.set_clipboard_text("<p>12张图片</p>\r\n");
  });
  EXPECT_EQ(window.status_text(), "[安娜] 合计 3个相册");
  EXPECT_FALSE(window.enter_enabled());
  ASSERT_EQ(window.history_items().size(), 1u);
  EXPECT_EQ(window.history_items()[0].text, "http://x/|安娜");
  EXPECT_EQ(window.clipboard_text(), "<p>12张图片</p>\r\n");
  const std::vector<AlbumRow> rows = window.album_rows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].title, "第一");
  EXPECT_EQ(rows[0].album_number, -5);
  EXPECT_EQ(rows[0].count_text, "7张");
  EXPECT_EQ(rows[1].album_number, INT32_MIN);
  EXPECT_EQ(rows[2].album_number, INT32_MAX);
  EXPECT_EQ(rows[2].title, long_title) << "the list shows a title whole";
  EXPECT_EQ(rows[2].count_text, "12张");

  window.run_on_other_thread([&] {
    port.delete_all_albums();
    port.set_enter_enabled(true);
  });
  EXPECT_TRUE(window.album_rows().empty());
  EXPECT_TRUE(window.enter_enabled());
}

TEST_F(WindowPortTest, OperationsOnTheUiThreadRunAtOnce) {
  // No event is handled here: a call that queued itself would never return.
  port.set_url_text("abc");
  EXPECT_EQ(port.url_text(), "abc");
  port.append_albums({{"t", 1, "1张"}});
  EXPECT_EQ(window.album_rows().size(), 1u);
  port.set_status_text("下载开始");
  EXPECT_EQ(window.status_text(), "下载开始");
}

TEST_F(WindowPortTest, ManyThreadsAtOnce) {
  constexpr int threads = 6;
  constexpr int rows_each = 40;
  window.run_on_other_thread([&] {
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        for (int i = 0; i < rows_each; ++i) {
          port.append_albums({{"row", t * 1000 + i, "1张"}});
          port.set_status_text("第 " + std::to_string(i) + " 张下载完成");
        }
      });
    }
    for (auto& worker : workers) worker.join();
  });
  const std::vector<AlbumRow> rows = window.album_rows();
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(threads * rows_each));
  std::vector<bool> seen(threads * 1000, false);
  for (const AlbumRow& row : rows) seen[static_cast<std::size_t>(row.album_number)] = true;
  for (int t = 0; t < threads; ++t) {
    for (int i = 0; i < rows_each; ++i) EXPECT_TRUE(seen[t * 1000 + i]) << t << "/" << i;
  }
}

TEST_F(WindowPortTest, WaitingCallersAreReleasedWhenTheProgramEnds) {
  std::atomic<bool> returned{false};
  std::string text = "unchanged";
  // The UI thread handles no event: the caller waits...
  std::thread caller([&] {
    text = port.url_text();
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(returned);
  // ...until the program ends, when it gets the default result.
  port.release_waiting_callers();
  caller.join();
  EXPECT_EQ(text, "");
  // The queued call finds the program ending and does nothing; later calls
  // return at once.
  window.process_events_until([] { return false; }, 100);
  std::thread late([&] { port.set_url_text("late"); });
  late.join();
}

TEST_F(WindowPortTest, TheCoresFactsWaitForABusyUiThreadAndTheCoreDoesNot) {
  // The UI thread (this one) handles no event for a while: a worker's facts
  // are queued and its calls return at once.
  std::atomic<long long> slowest_call_ms{0};
  const std::string shown_before = window.status_text();
  std::thread worker([&] {
    for (int photo = 1; photo <= 50; ++photo) {
      const auto before = std::chrono::steady_clock::now();
      app.views.photo_saved(photo);
      app.views.album_progress(AlbumProgress{.saved = photo, .total = 50, .running = photo < 50});
      const auto took =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
      if (took.count() > slowest_call_ms) slowest_call_ms = took.count();
    }
    app.views.download_ended(AlbumResult{.listed_photos = 50, .saved = 50});
  });
  worker.join();
  EXPECT_LT(slowest_call_ms.load(), 100) << "a view call waited for the UI thread";
  EXPECT_EQ(window.status_text(), shown_before) << "nothing is shown before the UI thread comes back";
  // Back: everything is shown, in order, the end last.
  EXPECT_TRUE(window.process_events_until([&] { return window.status_text() == "下载完成"; }, 5000))
      << window.status_text();
  ASSERT_TRUE(app.views.last_album_result());
  EXPECT_EQ(app.views.last_album_result()->saved, 50);
}

TEST_F(WindowPortTest, PreviewShowsAGbkPageThatDeclaresItsCharset) {
  const std::string page =
      "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<html xmlns=\"http://www.w3.org/1999/xhtml\">\r\n<head>\r\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\" />\r\n"
      "<title>12张图片</title>\r\n</head>\r\n<body><p>12张图片</p></body></html>";
  port.write_preview(page);
  // The view reads the page as the text it was given, whatever charset the
  // page names: a misread title would not match.
  EXPECT_TRUE(window.process_events_until([&] { return window.preview_title() == "12张图片"; }, 20000))
      << "title: " << window.preview_title();
}

TEST_F(WindowPortTest, PreviewRunsNoScript) {
  port.write_preview(
      "<html><head><title>page</title></head><body onload=\"document.title='onload'\">"
      "<script>document.title='script';</script><p>x</p></body></html>");
  ASSERT_TRUE(window.process_events_until([&] { return !window.preview_title().empty(); }, 20000));
  // Give a script every chance to run before looking again.
  window.process_events_until([] { return false; }, 500);
  EXPECT_EQ(window.preview_title(), "page");
}

TEST_F(WindowPortTest, ClicksOnTheAlbumListCarryTheRowUnderThePointer) {
  std::vector<std::string> routed;
  window.route_album_clicks([&](int row) { routed.push_back("click " + std::to_string(row)); },
                            [&](int row) { routed.push_back("double " + std::to_string(row)); });
  port.append_albums({{"一", 1, "1张"}, {"二", 2, "2张"}, {"三", 3, "3张"}});
  auto wait_for = [&](std::size_t count) {
    return window.process_events_until([&] { return routed.size() >= count; }, 5000);
  };
  // Clicks apart by more than the double-click time.
  auto pause = [&] { window.process_events_until([] { return false; }, 600); };

  window.click_album_list(1, false);
  ASSERT_TRUE(wait_for(1));
  pause();
  // The row already selected: no selection change, but still a click.
  window.click_album_list(1, false);
  ASSERT_TRUE(wait_for(2));
  pause();
  window.click_album_list(-1, false);
  ASSERT_TRUE(wait_for(3));
  pause();
  // A double click: the click of its first press, then the double click.
  window.click_album_list(2, true);
  ASSERT_TRUE(wait_for(5));
  pause();
  window.click_album_list(-1, true);
  ASSERT_TRUE(wait_for(7));
  pause();
  EXPECT_EQ(routed, (std::vector<std::string>{"click 1", "click 1", "click -1", "click 2", "double 2", "click -1",
                                              "double -1"}));
}

// The list keeps its rows as data and draws only those in view: a list of
// any length holds every row with its texts and value, scrolls to its end
// and takes clicks there.
TEST_F(WindowPortTest, AHundredThousandAlbumsAreListedWholeAndClickableToTheEnd) {
  constexpr int albums = 100000;
  auto title_of = [](int i) { return "相册 " + std::to_string(i); };
  auto value_of = [](int i) { return static_cast<std::int32_t>(i % 2 == 0 ? i * 7 : -i); };
  window.run_on_other_thread([&] {
    // In batches from the scrape's thread, as the catalogue hands them on.
    std::vector<AlbumRow> batch;
    for (int i = 0; i < albums; ++i) {
      batch.push_back(AlbumRow{title_of(i), value_of(i), std::to_string(i % 300) + "张"});
      if (batch.size() == 2048 || i + 1 == albums) {
        port.append_albums(batch);
        batch.clear();
      }
    }
  });
  const std::vector<AlbumRow> rows = window.album_rows();
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(albums));
  for (int i : {0, 1, 2047, 2048, 54321, albums - 1}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].title, title_of(i));
    EXPECT_EQ(rows[i].album_number, value_of(i));
    EXPECT_EQ(rows[i].count_text, std::to_string(i % 300) + "张");
  }

  std::vector<std::string> routed;
  window.route_album_clicks([&](int row) { routed.push_back("click " + std::to_string(row)); },
                            [&](int row) { routed.push_back("double " + std::to_string(row)); });
  window.click_album_list(albums - 1, false);
  ASSERT_TRUE(window.process_events_until([&] { return routed.size() >= 1; }, 5000));
  window.process_events_until([] { return false; }, 600);
  window.click_album_list(albums - 2, true);
  ASSERT_TRUE(window.process_events_until([&] { return routed.size() >= 3; }, 5000));
  EXPECT_EQ(routed, (std::vector<std::string>{"click 99999", "click 99998", "double 99998"}));

  // The next list starts empty: no row, no value, no click on a row.
  port.delete_all_albums();
  EXPECT_TRUE(window.album_rows().empty());
  port.append_albums({{"一", 1, "1张"}});
  EXPECT_EQ(window.album_rows(), (std::vector<AlbumRow>{{"一", 1, "1张"}}));
}

// The keys of the list are those of any report list: the arrows, Home and
// End move the selection, and a letter goes to the next row it begins.
TEST_F(WindowPortTest, KeysMoveTheSelectionOfTheAlbumList) {
  port.append_albums({{"apple", 1, "1张"}, {"banana", 2, "2张"}, {"cherry", 3, "3张"}, {"date", 4, "4张"}});
  window.route_album_clicks([](int) {}, [](int) {});
  window.click_album_list(0, false);
  EXPECT_EQ(window.selected_album_row(), 0);
  window.press_in_album_list(WindowHarness::ListKey::down);
  EXPECT_EQ(window.selected_album_row(), 1);
  window.type_in_album_list('c');
  EXPECT_EQ(window.selected_album_row(), 2);
  window.press_in_album_list(WindowHarness::ListKey::end);
  EXPECT_EQ(window.selected_album_row(), 3);
  window.press_in_album_list(WindowHarness::ListKey::up);
  EXPECT_EQ(window.selected_album_row(), 2);
  window.press_in_album_list(WindowHarness::ListKey::home);
  EXPECT_EQ(window.selected_album_row(), 0);
}

// The preview view (and its web engine) is made once the window has been
// drawn, and then shows the update server's banner; a preview asked for
// before that makes it at once and is not replaced by the banner.
TEST_F(WindowPortTest, ThePreviewViewIsMadeOnceTheWindowIsDrawnAndShowsTheBanner) {
  EXPECT_FALSE(window.preview_made());
  window.make_preview_once_drawn();
  EXPECT_TRUE(window.process_events_until(
      [&] { return window.preview_address() == "http://127.0.0.1:1/quillbay/velmoraget/banner.htm"; }, 20000))
      << "the view shows: " << window.preview_address();
}

TEST_F(WindowPortTest, APreviewBeforeTheWindowIsDrawnIsNotReplacedByTheBanner) {
  port.write_preview("<html><head><title>first</title></head><body>x</body></html>");
  EXPECT_TRUE(window.preview_made());
  window.make_preview_once_drawn();
  ASSERT_TRUE(window.process_events_until([&] { return window.preview_title() == "first"; }, 20000));
  window.process_events_until([] { return false; }, 500);
  EXPECT_EQ(window.preview_title(), "first");
  EXPECT_EQ(window.preview_address().find("banner"), std::string::npos) << window.preview_address();
}

// The message boxes (the help text, the update's prompt and reports) carry
// Chinese texts, and their buttons read 确定 and 取消 whatever the system's
// locale (these tests run in the C locale).
TEST_F(WindowPortTest, MessageBoxButtonsAreChineseWhateverTheLocale) {
  struct Case {
    const char* what;
    std::string title;
    MessageBoxButtons buttons;
    bool owned_by_window;
    bool press_ok;
    int result;
    std::string cancel_label;  // empty: no Cancel button
  };
  const Case cases[] = {
      {"the help box", "使用教程", MessageBoxButtons::ok, true, true, message_box_ok, ""},
      {"the update prompt, accepted", "软件需要更新", MessageBoxButtons::ok_cancel, false, true, message_box_ok,
       "取消"},
      {"the update prompt, declined", "软件需要更新", MessageBoxButtons::ok_cancel, false, false, message_box_cancel,
       "取消"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<WindowHarness::SeenMessageBox> seen;
    window.answer_next_message_box(c.press_ok, [&](const WindowHarness::SeenMessageBox& box) { seen = box; });
    const int result = port.message_box("当前版本：1.1\r\n最新版本：1.2", c.title, c.buttons, c.owned_by_window);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->title, c.title);
    EXPECT_EQ(seen->ok_label, "确定");
    EXPECT_EQ(seen->cancel_label, c.cancel_label);
    EXPECT_EQ(result, c.result);
  }
}

// The question whether to fetch only the missing photos: 是 and 否 in
// Chinese, 是 the default; Esc answers 否.
TEST_F(WindowPortTest, AYesNoQuestionReadsChineseAndEscAnswersNo) {
  struct Case {
    const char* what;
    WindowHarness::Answer answer;
    int result;
  };
  for (const Case& c :
       {Case{"是", WindowHarness::Answer::yes, message_box_yes}, Case{"否", WindowHarness::Answer::no, message_box_no},
        Case{"Esc", WindowHarness::Answer::escape, message_box_no}}) {
    SCOPED_TRACE(c.what);
    std::optional<WindowHarness::SeenMessageBox> seen;
    window.answer_next_dialog(c.answer, false, [&](const WindowHarness::SeenMessageBox& box) { seen = box; });
    const int result =
        port.message_box("该相册已下载过 3 张。只下载缺少的照片？", "继续下载", MessageBoxButtons::yes_no, true);
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->title, "继续下载");
    EXPECT_EQ(seen->yes_label, "是");
    EXPECT_EQ(seen->no_label, "否");
    EXPECT_EQ(seen->ok_label, "");
    EXPECT_EQ(result, c.result);
  }
}

// The folder dialog's buttons read like the message boxes', whatever the
// locale; cancelled, it gives no folder. (Choosing a folder is the
// end-to-end scripts' part, where a user's keys pick it.)
TEST_F(WindowPortTest, TheFolderDialogReadsChinese) {
  testing::TempDir temp;
  std::optional<WindowHarness::SeenMessageBox> seen;
  window.answer_next_dialog(WindowHarness::Answer::cancel, true,
                            [&](const WindowHarness::SeenMessageBox& box) { seen = box; });
  EXPECT_FALSE(port.choose_folder("请选择要保存的文件夹", temp.path()).has_value());
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->title, "请选择要保存的文件夹");
  EXPECT_EQ(seen->accept_label, "确定");
  EXPECT_EQ(seen->cancel_label, "取消");
}

TEST_F(WindowPortTest, ProgressBoxOpensMovesAndCloses) {
  EXPECT_TRUE(window.other_window_titles().empty());
  window.run_on_other_thread([&] {
    for (int i = 0; i < 5; ++i) port.show_progress("软件更新", "正在下载新版本，请稍候……");
  });
  EXPECT_EQ(window.other_window_titles(), std::vector<std::string>{"软件更新"}) << "one box, however often moved";
  window.run_on_other_thread([&] { port.close_progress(); });
  window.process_events_until([] { return false; }, 100);
  EXPECT_TRUE(window.other_window_titles().empty());
  // Closing with no box open, and opening again on the UI thread itself.
  port.close_progress();
  port.show_progress("软件更新", "x");
  EXPECT_EQ(window.other_window_titles(), std::vector<std::string>{"软件更新"});
  port.close_progress();
}

// The album gauge stands beside the status text and leaves it alone: hidden
// until a job starts (the status text has the whole bar then), its count as
// wide as it needs, the stop control there while the job runs, the final
// count kept after the end until a new list gives the room back.
TEST_F(WindowPortTest, AlbumGaugeShowsTheCountBesideTheStatusText) {
  EXPECT_FALSE(window.album_gauge().shown);
  EXPECT_EQ(window.album_gauge().fields, 1) << "the list's texts have the whole bar";
  window.run_on_other_thread([&] {
    port.set_status_text("下载开始");
    port.set_album_progress({.running = true, .album_title = "Summer"});
  });
  EXPECT_TRUE(window.album_gauge().shown);
  EXPECT_EQ(window.album_gauge().count, "0/?") << "the pages are still being read";
  EXPECT_TRUE(window.album_gauge().stop_shown);
  EXPECT_EQ(window.status_text(), "下载开始");

  struct Row {
    const char* what;
    AlbumProgress progress;
    int value;
    int range;
    const char* count;
  };
  const Row rows[] = {
      {"pages read", {.total = 30, .running = true, .pages_complete = true}, 0, 30, "0/30"},
      {"some saved", {.saved = 12, .total = 30, .running = true, .pages_complete = true}, 12, 30, "12/30"},
      {"some given up",
       {.saved = 12, .failed = 2, .total = 30, .running = true, .pages_complete = true},
       14,
       30,
       "12/30（2 张失败）"},
      {"albums waiting",
       {.saved = 12, .total = 30, .running = true, .pages_complete = true, .waiting = 2},
       12,
       30,
       "12/30（排队 2 个）"},
      {"some there already",
       {.saved = 2, .total = 30, .running = true, .already_there = 20, .pages_complete = true},
       22,
       30,
       "22/30"},
      {"the end", {.saved = 28, .failed = 2, .total = 30, .pages_complete = true}, 30, 30, "28/30（2 张失败）"},
      {"a page failed after two photos: the bar never fills", {.saved = 2, .total = 2}, 2, 3, "2/2（页面未读完）"},
      {"an album without photos", {.pages_complete = true}, 0, 1, "0/0"},
      {"no page read", {}, 0, 1, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    window.run_on_other_thread([&] {
      port.set_status_text("第 12 张下载完成");
      port.set_album_progress(row.progress);
    });
    const WindowHarness::AlbumGauge gauge = window.album_gauge();
    EXPECT_TRUE(gauge.shown) << "the final count stays";
    EXPECT_EQ(gauge.value, row.value);
    EXPECT_EQ(gauge.range, row.range);
    EXPECT_EQ(gauge.count, row.count);
    EXPECT_EQ(gauge.stop_shown, row.progress.running);
    EXPECT_EQ(window.status_text(), "第 12 张下载完成") << "the status text keeps its place and its text";
  }

  // A new list gives the room back once the job has ended, and not before.
  window.run_on_other_thread([&] { port.set_album_progress({.saved = 1, .total = 3, .running = true}); });
  window.run_on_other_thread([&] { port.put_away_album_gauge(); });
  EXPECT_TRUE(window.album_gauge().shown) << "a running job keeps its gauge";
  window.run_on_other_thread([&] {
    port.set_album_progress({.saved = 3, .total = 3, .pages_complete = true});
    port.put_away_album_gauge();
    port.set_status_text("[一二三四五六七八九十一二三四五六七八九十一二三四] 合计 2个相册");
  });
  EXPECT_FALSE(window.album_gauge().shown);
  EXPECT_FALSE(window.album_gauge().stop_shown);
  EXPECT_EQ(window.album_gauge().fields, 1);
  EXPECT_EQ(window.status_text(), "[一二三四五六七八九十一二三四五六七八九十一二三四] 合计 2个相册");
}

TEST(WindowPortWithoutWindow, EveryOperationGivesItsDefault) {
  WxWindowPort port;
  EXPECT_EQ(port.url_text(), "");
  port.set_url_text("x");
  port.append_albums({{"t", 1, "1张"}});
  port.delete_all_albums();
  port.write_preview("<p>x</p>");
  port.set_history_menu({});
  port.set_album_progress({1, 0, 2, true});
  port.put_away_album_gauge();
  port.close_progress();
}

}  // namespace
}  // namespace velmora
