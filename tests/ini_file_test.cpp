// Reading and changing one value of an INI text the way the classic profile
// functions do, and the file operations around it.
#include "shell/ini_file.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_text.h"

namespace velmora {
namespace {

// Each case pairs a profile text with the value that key "ls" of section "ls" should read as; an
// empty value covers both a missing key and an empty one, as the key-without-equals and
// wrong-section cases show.
struct ReadCase {
  const char* name;
  std::string content;
  std::string value;
};

// Each value passed to INSTANTIATE_TEST_SUITE_P below runs ReadsTheKeyOfTheSection once.
class ProfileValue : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ProfileValue, ReadsTheKeyOfTheSection) {
  // Both names are passed in lower case, so the letter-case cases change only the text's own
  // spelling, such as "[Ls]" and "LS".
  EXPECT_EQ(profile_value(GetParam().content, "ls", "ls"), GetParam().value);
}

// The lambda makes each case's name its test name, so the names must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileValue,
    ::testing::Values(ReadCase{"plain", "[ls]\r\nls=|*|a\r\n", "|*|a"},
                      ReadCase{"names_ignore_letter_case", "[Ls]\nLS=v\n", "v"},
                      ReadCase{"blanks_around_name_and_value", "  [ls]  \n\t ls \t=  v w  \r\n", "v w"},
                      ReadCase{"double_quotes_are_dropped", "[ls]\nls=\"|*|a\"\n", "|*|a"},
                      ReadCase{"single_quotes_are_dropped", "[ls]\nls='a'\n", "a"},
                      ReadCase{"unmatched_quote_stays", "[ls]\nls=\"a\n", "\"a"},
                      ReadCase{"key_in_another_section_does_not_count", "[other]\nls=x\n[ls]\nother=y\n", ""},
                      ReadCase{"first_section_and_first_key_win", "[ls]\nls=1\nls=2\n[ls]\nls=3\n", "1"},
                      ReadCase{"section_repeated_without_the_key_first", "[ls]\nx=1\n[ls]\nls=3\n", ""},
                      ReadCase{"no_line_ending_at_the_end", "[ls]\nls=v", "v"},
                      ReadCase{"key_without_equals_has_no_value", "[ls]\nls\n", ""},
                      ReadCase{"value_may_hold_equals_signs", "[ls]\nls=a=b\n", "a=b"},
                      ReadCase{"byte_order_mark_before_the_first_section", "\xEF\xBB\xBF[ls]\r\nls=v\r\n", "v"},
                      ReadCase{"gbk_value_kept_as_bytes", "[ls]\nls=|*|安娜\n", "|*|安娜"},
                      ReadCase{"empty_text", "", ""}, ReadCase{"section_line_without_its_bracket", "[ls\nls=v\n", ""}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// The whole expected text is compared, so any byte changed outside the one value fails the case.
struct WriteCase {
  const char* name;
  std::string before;
  std::string after;  // with ls/ls set to "NEW"
};

class WithProfileValue : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WithProfileValue, ChangesOnlyWhatItMust) {
  std::string after = with_profile_value(GetParam().before, "ls", "ls", "NEW");
  EXPECT_EQ(after, GetParam().after);
  // Reading back with mixed-case names checks that the written key is found whatever its letter
  // case.
  EXPECT_EQ(profile_value(after, "LS", "lS"), "NEW");
}

// New lines copy the ending the file already uses: "[a]\nb=c\n" gains "\n" lines, while an empty
// text, or one ending without a line break after "\r\n" lines, gains "\r\n" lines. A missing key
// goes after the section's last filled line, before any blank line.
INSTANTIATE_TEST_SUITE_P(
    Cases, WithProfileValue,
    ::testing::Values(
        WriteCase{"empty_file", "", "[ls]\r\nls=NEW\r\n"},
        WriteCase{"value_replaced_in_place", "[a]\r\nk=1\r\n[LS]\r\nLS = old\r\nz=2\r\n",
                  "[a]\r\nk=1\r\n[LS]\r\nLS = NEW\r\nz=2\r\n"},
        WriteCase{"key_added_after_the_last_filled_line", "[ls]\nx=1\n\n[b]\ny=2\n", "[ls]\nx=1\nls=NEW\n\n[b]\ny=2\n"},
        WriteCase{"key_added_to_a_bare_section_at_the_end", "[ls]", "[ls]\r\nls=NEW\r\n"},
        WriteCase{"section_appended_after_a_last_line_without_ending", "[a]\r\nb=c",
                  "[a]\r\nb=c\r\n[ls]\r\nls=NEW\r\n"},
        WriteCase{"new_lines_follow_the_file", "[a]\nb=c\n", "[a]\nb=c\n[ls]\nls=NEW\n"},
        WriteCase{"key_without_equals_gets_one", "[ls]\n ls \n", "[ls]\n ls=NEW\n"},
        WriteCase{"only_the_first_section_changes", "[ls]\nls=1\n[ls]\nls=2\n", "[ls]\nls=NEW\n[ls]\nls=2\n"},
        WriteCase{"byte_order_mark_stays", "\xEF\xBB\xBF[ls]\r\nls=1\r\n", "\xEF\xBB\xBF[ls]\r\nls=NEW\r\n"},
        // A last line that ends in a bare CR has its ending (the reader drops
        // the CR): the new line must not be glued onto it.
        WriteCase{"key_added_after_a_last_line_ending_in_a_bare_cr", "[ls]\r\nx=1\r", "[ls]\r\nx=1\r\nls=NEW\r\n"},
        WriteCase{"key_added_to_a_section_line_ending_in_a_bare_cr", "[ls]\r", "[ls]\r\nls=NEW\r\n"},
        WriteCase{"section_appended_after_a_bare_cr", "[a]\nb=c\r", "[a]\nb=c\r\n[ls]\nls=NEW\n"},
        WriteCase{"value_replaced_on_a_last_line_ending_in_a_bare_cr", "[ls]\r\nls=old\r", "[ls]\r\nls=NEW\r"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

// Each text ends in a bare CR; adding "ls" must not merge it with "x=1" or disturb [b]. Without a
// [b] section, y reads as empty.
TEST(WithProfileValueSafety, BareCrAtTheEndLeavesTheOtherKeysAlone) {
  for (const std::string before : {"[ls]\r\nx=1\r", "[ls]\nx=1\r", "[ls]\r\nx=1\r\n[b]\r\ny=2\r"}) {
    std::string after = with_profile_value(before, "ls", "ls", "v");
    EXPECT_EQ(profile_value(after, "ls", "ls"), "v") << before;
    EXPECT_EQ(profile_value(after, "ls", "x"), "1") << before;
    EXPECT_EQ(profile_value(after, "b", "y"), before.find("[b]") == std::string::npos ? "" : "2") << before;
  }
}

// What is written reads back as it was written, and writing it again changes
// nothing: blanks at either end and quotes around the value, which reading
// drops, survive the way through the file.
struct RoundTripCase {
  // The name labels the case; the value is what gets written, read back and written again.
  const char* name;
  std::string value;
};

// gtest calls this to print a case on failure, so the message shows its name instead of its raw
// bytes.
void PrintTo(const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class ValueRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ValueRoundTrip, ReadsBackAsWrittenAndRewritesStayTheSame) {
  const std::string& value = GetParam().value;
  // Four starting texts: empty, a CRLF file holding the key, an LF file with blanks around the old
  // value and a second key, and a key without "=".
  for (const std::string before : {"", "[ls]\r\nls=old\r\n", "[ls]\nls = old \nx=1\n", "[ls]\nls\n"}) {
    std::string once = with_profile_value(before, "ls", "ls", value);
    EXPECT_EQ(profile_value(once, "ls", "ls"), value) << "written into: " << before;
    std::string twice = with_profile_value(once, "ls", "ls", profile_value(once, "ls", "ls"));
    EXPECT_EQ(twice, once) << "written into: " << before;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ValueRoundTrip,
    ::testing::Values(RoundTripCase{"plain", "|*|a"}, RoundTripCase{"empty", ""},
                      RoundTripCase{"blank_at_the_end", "|*|http://x/|bob "},
                      RoundTripCase{"blank_at_the_start", " |*|a"}, RoundTripCase{"tab_at_both_ends", "\ta\t"},
                      RoundTripCase{"blanks_only", "   "}, RoundTripCase{"form_feed_at_the_end", "a\f"},
                      RoundTripCase{"double_quotes_around", "\"a\""}, RoundTripCase{"single_quotes_around", "'a'"},
                      RoundTripCase{"quoted_blank", "\" \""}, RoundTripCase{"one_quote", "\""},
                      RoundTripCase{"two_quotes", "''"}, RoundTripCase{"quote_at_one_end", "\"a"},
                      RoundTripCase{"gbk_ending_in_a_blank", "|*|http://x/|安娜 "}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

TEST(WithProfileValueSafety, LineBreaksAndZeroBytesCannotAddLines) {
  // The length 13 keeps the zero byte and the "c" after it, which a plain string literal would cut
  // off.
  std::string after = with_profile_value("[ls]\r\nls=1\r\n", "ls", "ls", std::string("a\r\n[x]\nls=b\0c", 13));
  // "\r\n" becomes two blanks and "\n" one blank, and the zero byte ends the value. "c" is lost,
  // and the text still holds a single ls line and no [x] section.
  EXPECT_EQ(after, "[ls]\r\nls=a  [x] ls=b\r\n");
}

// A missing file reads as empty. The first write creates it with the same CRLF text that
// with_profile_value gives for an empty input.
TEST(ProfileFile, MissingFileReadsEmptyAndIsCreatedOnWrite) {
  testing::TempDir folder;
  auto path = folder.path() / "cfg.ini";
  EXPECT_EQ(read_profile_string(path, "ls", "ls"), "");
  ASSERT_TRUE(write_profile_string(path, "ls", "ls", "v"));
  EXPECT_EQ(testing::read_file(path), "[ls]\r\nls=v\r\n");
  EXPECT_EQ(read_profile_string(path, "ls", "ls"), "v");
}

// A path whose folder does not exist makes write_profile_string return false, and the folder is
// not created.
TEST(ProfileFile, MissingFolderIsAFailureNotACrash) {
  testing::TempDir folder;
  auto path = folder.path() / "no such folder" / "cfg.ini";
  EXPECT_FALSE(write_profile_string(path, "ls", "ls", "v"));
  EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
}

}  // namespace
}  // namespace velmora
