/*
 * Checks the conversions between UTF-8 or UTF-16LE and code page 936 text, the inverse conversion
 * back to UTF-8, and the in-place UTF-8 variant. Table-driven cases pin down exact output bytes,
 * including where input ends at a NUL and how broken or unmappable input becomes "?" or U+FFFD.
 * The in-place conversion is checked against the copying one, and every code point of the Basic
 * Multilingual Plane and every two-byte code is checked against the system iconv converter.
 * Randomised inputs with fixed seeds check that broken fragments never eat plain bytes, and one
 * test covers first use from several threads at once.
 */
#include "web/encoding.h"

#include <iconv.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <latch>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/test_text.h"

namespace velmora {
namespace {

using testing::u8s;

// Spells bytes as uppercase hex pairs separated by spaces, so "\x80" "5" gives "80 35"; comparing
// these strings makes a failing case print readable bytes.
std::string hex(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// UTF-8 of one code point (any value up to 0x10FFFF, surrogates included).
std::string utf8_of(std::uint32_t cp) {
  std::string s;
  // Picks the length by range with no validation, so 0x20AC falls in the three-byte branch and
  // gives E2 82 AC.
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | cp >> 6);
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | cp >> 12);
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | cp >> 18);
    s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Writes each unit low byte first, so 0x4E2D becomes the bytes 2D 4E.
std::string utf16le(std::initializer_list<std::uint16_t> units) {
  std::string s;
  for (std::uint16_t u : units) {
    s += static_cast<char>(u & 0xFF);
    s += static_cast<char>(u >> 8);
  }
  return s;
}

// The name is printed with any failure so a table row can be found; expected holds the exact
// output bytes.
struct ConversionCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Well-formed and broken UTF-8 with its program text.
const std::vector<ConversionCase>& utf8_cases() {
  // Built once in a function-local static and shared by two tests. As the rows show, a valid but
  // cut-off prefix gives one "?", each byte that cannot start or continue a sequence gives its own
  // "?", a whole character with no mapping gives one "?", and output stops at the first NUL.
  static const std::vector<ConversionCase> cases = {
      {"empty", "", ""},
      {"ascii unchanged", "<div class=\"Sets\">\r\n\t~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./",
       "<div class=\"Sets\">\r\n\t~!@#$%^&*()_+{}|:\"<>?`-=[]\\;',./"},
      {"Chinese", u8s(u8"林的相册：下一页"), "林的相册：下一页"},
      {"ends in a multi-byte character", u8s(u8"abc中"), "abc中"},
      {"full-width digits", u8s(u8"１２３"), "１２３"},
      {"pinyin letter GBK has", u8s(u8"é"), "\xA8\xA6"},
      // clang-format off
      {"euro sign is 0x80", u8s(u8"€5"), "\x80" "5"},
      {"ends at the first NUL", std::string("ab\0cd", 5), "ab"},
      {"NUL first", std::string("\0abc", 4), ""},
      {"NUL right after a cut-off sequence", std::string("\xE4\xB8\0z", 4), "?"},
      {"byte-order mark converted, not stripped", u8s(u8"\uFEFFabc"), "?abc"},
      {"letter GBK lacks", u8s(u8"Äb"), "?b"},
      {"no-break space", u8s(u8"a\u00A0b"), "a?b"},
      {"replacement character", u8s(u8"\uFFFD"), "?"},
      {"emoji is one question mark", u8s(u8"a😀b"), "a?b"},
      {"rare ideograph beyond the BMP", u8s(u8"𠀀"), "?"},
      {"cut off at the end", "ab\xE4\xB8", "ab?"},
      {"cut-off four-byte sequence", "\xF0\x9F\x98", "?"},
      {"cut off before an ascii byte", "\xE4\xB8" "a", "?a"},
      {"cut off before a lead byte", "\xE4\xB8\xE4\xB8\xAD", "?\xD6\xD0"},
      {"stray continuation bytes, one each", "a\x80\xBF" "b", "a??b"},
      // clang-format on
      {"invalid lead bytes", "\xC0\xC1\xF5\xFF", "????"},
      {"overlong slash", "\xC0\xAF", "??"},
      {"overlong three-byte form", "\xE0\x80\xAF", "???"},
      {"encoded surrogate", "\xED\xA0\x80", "???"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"malformed in the middle of Chinese", u8s(u8"中") + "\xFF" + u8s(u8"文"), "中?文"},
      {"long ascii runs around Chinese", std::string(37, 'x') + u8s(u8"图") + std::string(19, 'y'),
       std::string(37, 'x') + "图" + std::string(19, 'y')},
  };
  return cases;
}

TEST(Utf8ToText, ConvertsAndReplaces) {
  // A failure does not stop the loop, so one run reports every failing row by name.
  for (const ConversionCase& c : utf8_cases()) {
    EXPECT_EQ(hex(utf8_to_text(c.input)), hex(c.expected)) << c.name;
  }
}

// The page converted where it lies: its text is written over bytes not yet
// read, up to 3 bytes behind them per character, and must never overwrite
// one before it is read. Each awkward input goes behind heads that leave the
// writing from 0 to 9 bytes behind the reading, and before tails that take
// the eight-byte path for plain bytes.
TEST(Utf8ToText, InPlaceGivesWhatTheCopyGives) {
  const std::string heads[] = {
      "",           u8s(u8"中"), u8s(u8"中文"), u8s(u8"😀"),          std::string("\xE4\xB8") + "a",
      u8s(u8"€€€"), "\xF0\x9F",  u8s(u8"😀😀😀"),  u8s(u8"中") + "\xFF"};
  const std::string tails[] = {"", "z", std::string(8, 'p'), std::string(23, 'q') + u8s(u8"图") + std::string(9, 'r')};
  // Works on a copy because the in-place call overwrites its argument. ASSERT_EQ inside the lambda
  // only returns from the lambda, so the loops go on after a failure.
  const auto check = [](const std::string& input) {
    std::string converted = input;
    utf8_to_text_in_place(converted);
    ASSERT_EQ(hex(converted), hex(utf8_to_text(input))) << "input " << hex(input);
  };
  for (const ConversionCase& c : utf8_cases()) {
    // Adds the table row's name to any failure reported by check for the combinations below.
    SCOPED_TRACE(c.name);
    for (const std::string& head : heads)
      for (const std::string& tail : tails) check(head + c.input + tail);
  }
  // A fixed seed makes mt19937 give the same inputs on every run, so a failure can be reproduced.
  std::mt19937 random(20241213);
  // clang-format off
  const std::string pieces[] = {
      "\x80", "\xC2", "\xE4", "\xE4\xB8", "\xED\xA0", "\xF0\x9F\x98", "\xF4\x90", "\xFF", "\xE4\xB8\xAD",
      "\xF0\x9F\x98\x80", "\xE2\x82\xAC", "\xC3\xA9", std::string(1, '\0'), "a", "<div>", "0123456789abcdef"};
  // clang-format on
  for (int round = 0; round < 5000; ++round) {
    std::string input;
    // Between 0 and 39 pieces, so cut-off sequences, NULs and plain runs end up next to each other
    // in every order.
    const int count = static_cast<int>(random() % 40);
    for (int k = 0; k < count; ++k) input += pieces[random() % std::size(pieces)];
    check(input);
  }
}

// A page converted in place stays in the memory it came in: never a second
// copy of it, however large.
TEST(Utf8ToText, InPlaceKeepsThePagesOwnMemory) {
  std::string page;
  // Grows the page past 4 MiB (4u << 20 bytes) of mixed markup and Chinese, so a hidden second
  // buffer would be large.
  while (page.size() < (4u << 20))
    page += u8s(u8"<div class=\"Sets\"><a title=\"春天的花园 · 第") + std::to_string(page.size()) + "\">\n";
  // The copying conversion runs first, while the page still holds its UTF-8.
  const std::string expected = utf8_to_text(page);
  const char* memory = page.data();
  const std::size_t capacity = page.capacity();
  utf8_to_text_in_place(page);
  EXPECT_TRUE(page == expected);
  // An unchanged data pointer and capacity show the string was neither reallocated nor swapped for
  // a new one.
  EXPECT_EQ(page.data(), memory);
  EXPECT_EQ(page.capacity(), capacity);
}

TEST(Utf8ToText, TextCutShortByANulHoldsNoLargeBuffer) {
  // 4 MiB of 'x' with a NUL at index 10, so the text is just the first 10 bytes.
  std::string page(4 << 20, 'x');
  page[10] = '\0';
  const std::string text = utf8_to_text(page);
  EXPECT_EQ(text, std::string(10, 'x'));
  // A capacity under 64 KiB (64u << 10 bytes) shows the result is not sized from the 4 MiB input.
  EXPECT_LT(text.capacity(), 64u << 10);
  EXPECT_LT(text_to_utf8(page).capacity(), 64u << 10);
  page[11] = '\0';  // with page[10], a NUL code unit
  EXPECT_LT(utf16_to_text(page).capacity(), 64u << 10);
}

TEST(Utf16ToText, ConvertsAndReplaces) {
  // A unit of zero ends the text, and an odd last byte gives "?" unless a NUL unit came before it.
  const ConversionCase cases[] = {
      {"empty", "", ""},
      {"ascii", utf16le({'a', 'B', '<'}), "aB<"},
      {"Chinese", utf16le({0x4E2D, 0x6587}), "中文"},
      {"euro sign", utf16le({0x20AC}), "\x80"},
      {"surrogate pair is one question mark", utf16le({'a', 0xD83D, 0xDE00, 'b'}), "a?b"},
      {"lone high surrogate", utf16le({0xD83D, 'a'}), "?a"},
      {"high surrogate at the end", utf16le({'a', 0xD83D}), "a?"},
      {"lone low surrogate", utf16le({0xDE00, 0xDE00}), "??"},
      {"two high surrogates", utf16le({0xD83D, 0xD83D, 0xDE00}), "??"},
      {"byte-order mark", utf16le({0xFEFF, 'a'}), "?a"},
      {"ends at the first NUL", utf16le({'a', 0, 'b'}), "a"},
      {"a NUL byte inside a unit is no NUL", utf16le({0x0100}), "?"},
      {"odd trailing byte", utf16le({'a'}) + "b", "a?"},
      {"odd byte after a NUL", utf16le({'a', 0}) + "b", "a"},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(hex(utf16_to_text(c.input)), hex(c.expected)) << c.name;
  }
}

TEST(TextToUtf8, ConvertsAndReplaces) {
  // Every undecodable code gives this UTF-8 sequence.
  const std::string fffd = u8s(u8"\uFFFD");
  // A lead byte takes the next byte only when it can be a trail byte; otherwise the lead alone
  // becomes U+FFFD and the next byte is kept, while a well-formed pair with no mapping gives a
  // single U+FFFD for both bytes.
  const ConversionCase cases[] = {
      {"empty", "", ""},
      {"ascii", "cfg.ini", "cfg.ini"},
      {"Chinese", "下载完成", u8s(u8"下载完成")},
      // clang-format off
      {"second byte that looks like a letter", "\x81" "A", u8s(u8"\u4E04")},
      {"euro byte", "\x80", u8s(u8"€")},
      {"ends at the first NUL", std::string("ab\0cd", 5), "ab"},
      {"lead byte at the end", "ab\x81", "ab" + fffd},
      {"lead byte before an ascii non-trail byte", "\x81" "0\"", fffd + "0\""},
      {"lead byte before a NUL", std::string("\xD6\0x", 3), fffd},
      {"undefined pair is one replacement", "\xA2\xA0" "a", fffd + "a"},
      {"0xFF", "a\xFF" "b", "a" + fffd + "b"},
      // clang-format on
      {"long ascii run then Chinese", std::string(20, 'a') + "图" + "b", std::string(20, 'a') + u8s(u8"图") + "b"},
  };
  for (const ConversionCase& c : cases) {
    EXPECT_EQ(hex(text_to_utf8(c.input)), hex(c.expected)) << c.name;
  }
}

// The tables agree with the system's code page 936 converter for every
// character of the Basic Multilingual Plane and every GBK code.
TEST(Encoding, AgreesWithTheSystemConverterEverywhere) {
  iconv_t to_gbk = iconv_open("CP936", "UTF-32LE");
  iconv_t from_gbk = iconv_open("UTF-32LE", "CP936");
  ASSERT_NE(to_gbk, reinterpret_cast<iconv_t>(-1));
  ASSERT_NE(from_gbk, reinterpret_cast<iconv_t>(-1));
  // Converts one character into a 16-byte buffer and returns empty when iconv fails or leaves
  // input unread; callers read empty as "no mapping".
  auto run = [](iconv_t cd, std::string in) -> std::string {
    char out[16];
    char* src = in.data();
    std::size_t src_left = in.size();
    char* dst = out;
    std::size_t dst_left = sizeof out;
    // Resets the converter's shift state so a failure on one character cannot carry over to the
    // next.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<std::size_t>(-1) || src_left) return {};
    return std::string(out, sizeof out - dst_left);
  };

  int encodable = 0;
  // Starts at 1 because a zero would end the text. Surrogates are skipped because they are not
  // characters, and the encoded-surrogate row above covers their UTF-8 form.
  for (std::uint32_t cp = 1; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    // The four bytes of cp are passed as one UTF-32LE character.
    std::string expected = run(to_gbk, std::string(reinterpret_cast<const char*>(&cp), 4));
    if (expected.empty())
      expected = "?";
    else
      ++encodable;
    ASSERT_EQ(hex(utf8_to_text(utf8_of(cp))), hex(expected)) << "U+" << std::hex << cp;
    // The same value, as a single UTF-16 unit, must give the same text.
    const std::uint16_t unit = static_cast<std::uint16_t>(cp);
    ASSERT_EQ(hex(utf16_to_text(utf16le({unit}))), hex(expected)) << "U+" << std::hex << cp;
  }
  // A lower bound keeps a converter that maps almost nothing from passing the loop trivially.
  EXPECT_GT(encodable, 21000);

  // Covers 126 lead bytes times 190 trail bytes (0x40 to 0xFE without 0x7F), 23940 codes in all.
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string code{static_cast<char>(lead), static_cast<char>(trail)};
      const std::string utf32 = run(from_gbk, code);
      std::string expected = u8s(u8"\uFFFD");
      if (!utf32.empty()) {
        std::uint32_t cp;
        std::memcpy(&cp, utf32.data(), 4);
        expected = utf8_of(cp);
      }
      ASSERT_EQ(hex(text_to_utf8(code)), hex(expected)) << hex(code);
    }
  }
  iconv_close(to_gbk);
  iconv_close(from_gbk);
}

TEST(Encoding, RoundTripsAPage) {
  const std::string page = u8s(u8"<title>Lin的相册</title><div class=\"Sets\"><b>12</b>张 € 😀");
  // The emoji has no code page 936 mapping, so only it changes on the way back, into "?".
  EXPECT_EQ(text_to_utf8(utf8_to_text(page)), u8s(u8"<title>Lin的相册</title><div class=\"Sets\"><b>12</b>张 € ?"));
}

// Bytes 0x21-0x3E (no "?") are never part of a GBK character or of a UTF-8
// sequence: in any input, broken or not, each of them must come out in order,
// never swallowed by a neighbouring malformed fragment.
std::string marker_bytes(std::string_view s) {
  std::string out;
  for (char c : s)
    if (c >= 0x21 && c <= 0x3E) out += c;
  return out;
}

TEST(Encoding, BrokenInputNeverSwallowsPlainBytes) {
  // A fixed seed, as above, so a failing input can be reproduced.
  std::mt19937 random(20240611);
  // clang-format off
  const std::string pieces[] = {
      "\x80", "\xBF", "\xC2", "\xC0", "\xE4", "\xE4\xB8", "\xED", "\xED\xA0", "\xF0", "\xF0\x9F", "\xF0\x9F\x98",
      "\xF4\x90", "\xFF", "\xFE", "\x81", "\xA2\xA0", "\xD6\xD0", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "a", "Z", "0",
      "1", "<", "=", ">", "\"", "/", ":", ";", "&", "#"};
  // clang-format on
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    const int count = static_cast<int>(random() % 24);
    for (int k = 0; k < count; ++k) input += pieces[random() % std::size(pieces)];
    const std::string text = utf8_to_text(input);
    // Each character or broken fragment becomes no more bytes than it took, so the text never
    // grows.
    ASSERT_LE(text.size(), input.size()) << hex(input);
    ASSERT_EQ(text.find('\0'), std::string::npos) << hex(input);
    ASSERT_EQ(marker_bytes(text), marker_bytes(input)) << hex(input);
    // The same bytes read as code page 936 text must keep their markers too, even though the UTF-8
    // output may be longer.
    const std::string utf8 = text_to_utf8(input);
    ASSERT_EQ(marker_bytes(utf8), marker_bytes(input)) << hex(input);
    // Only the NUL rule is checked here, because UTF-16 pairs marker bytes with their neighbours
    // into other units.
    const std::string from_utf16 = utf16_to_text(input);
    ASSERT_EQ(from_utf16.find('\0'), std::string::npos) << hex(input);
  }
}

TEST(Encoding, FirstUseFromManyThreadsAtOnce) {
  // Each test runs in a process of its own under CTest, so the tables are
  // built here, by whichever thread comes first, while the others wait.
  constexpr int thread_count = 8;
  // The latch releases all threads together, so they race to be the first to use the tables.
  std::latch start(thread_count);
  std::vector<std::string> results(thread_count);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      results[t] = utf8_to_text(u8s(u8"第 12 张下载完成 😀"));
    });
  }
  for (std::thread& thread : threads) thread.join();
  // Every thread must get the full result, whether it built the tables or waited for them.
  for (const std::string& result : results) EXPECT_EQ(result, "第 12 张下载完成 ?");
}

}  // namespace
}  // namespace velmora
