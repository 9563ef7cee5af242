#include "config/profile.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct ReadCase {
  const char* name;
  std::string file;
  const char* key;
  std::optional<std::string> expected;
};

void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ProfileRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ProfileRead, GivesTheProfileFunctionsResult) {
  const ReadCase& c = GetParam();
  EXPECT_EQ(profileRead(c.file, "SOME", c.key), c.expected);
}

const std::string kLong(3000, 'a');
// 2046 ASCII bytes, then a two-byte letter straddling the 2047-byte limit.
const std::string kStraddle = std::string(2046, 'a') + "\xD0\xAF" + "b";

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileRead,
    testing::Values(
        ReadCase{"names_match_case_insensitively_values_keep_case", "[some]\nAX=Mixed Case\n", "ax",
                 "Mixed Case"},
        ReadCase{"missing_key", "[SOME]\nbx=1\n", "ax", std::nullopt},
        ReadCase{"missing_section", "[OTHER]\nax=1\n", "ax", std::nullopt},
        ReadCase{"keys_before_any_header_belong_to_no_section", "ax=1\n[SOME]\nbx=2\n", "ax",
                 std::nullopt},
        ReadCase{"first_occurrence_wins", "[SOME]\nax=1\nax=2\n", "ax", "1"},
        ReadCase{"only_first_section_is_searched", "[SOME]\nbx=1\n[SOME]\nax=2\n", "ax",
                 std::nullopt},
        ReadCase{"section_ends_at_next_header", "[SOME]\n[OTHER]\nax=2\n", "ax", std::nullopt},
        ReadCase{"header_with_blanks_and_trailing_text", "  [ Some\t] junk\nax=1\n", "ax", "1"},
        ReadCase{"header_without_closing_bracket", "[SOME\nax=1\n", "ax", "1"},
        ReadCase{"comment_line_is_no_key", "[SOME]\n  ;ax=1\n", "ax", std::nullopt},
        ReadCase{"semicolon_inside_value_is_text", "[SOME]\nax=1 ;note\n", "ax", "1 ;note"},
        ReadCase{"hash_is_ordinary_text", "[SOME]\n#ax=1\nax=#2\n", "ax", "#2"},
        ReadCase{"line_without_equals_is_no_key", "[SOME]\nax\nax=3\n", "ax", "3"},
        ReadCase{"blanks_dropped_around_name_and_value", "[SOME]\n \t\vax \t= \v 7 \t\n", "ax",
                 "7"},
        ReadCase{"empty_value_is_empty_text", "[SOME]\nax=\n", "ax", ""},
        ReadCase{"blank_value_is_empty_text", "[SOME]\nax=   \n", "ax", ""},
        ReadCase{"double_quotes_removed_inner_blanks_kept", "[SOME]\nax= \" a b \" \n", "ax",
                 " a b "},
        ReadCase{"single_quotes_removed", "[SOME]\nax='x'\n", "ax", "x"},
        ReadCase{"mismatched_quotes_kept", "[SOME]\nax=\"x'\n", "ax", "\"x'"},
        ReadCase{"lone_quote_kept", "[SOME]\nax=\"\n", "ax", "\""},
        ReadCase{"only_one_pair_removed", "[SOME]\nax=\"\"x\"\"\n", "ax", "\"x\""},
        ReadCase{"crlf", "[SOME]\r\nbx=1\r\nax=2\r\n", "ax", "2"},
        ReadCase{"cr_only", "[SOME]\rbx=1\rax=2\r", "ax", "2"},
        ReadCase{"mixed_breaks", "[SOME]\r\nbx=1\rcx=3\nax=2", "ax", "2"},
        ReadCase{"lf_cr_is_two_breaks", "[SOME]\n\rax=2\n\r", "ax", "2"},
        ReadCase{"last_line_without_break", "[SOME]\nax=2", "ax", "2"},
        ReadCase{"utf8_bom_skipped", "\xEF\xBB\xBF[SOME]\nax=1\n", "ax", "1"},
        ReadCase{"bom_only_at_file_start", "x\n\xEF\xBB\xBF[SOME]\nax=1\n", "ax", std::nullopt},
        ReadCase{"utf8_kept", "[SOME]\nname_x=печь\n", "name_x", "печь"},
        ReadCase{"windows_1251_decoded", "[SOME]\nname_x=\xEF\xE5\xF7\xFC \xB9\xB8\x98\n", "name_x",
                 "печь №ё\xC2\x98"},
        ReadCase{"value_cut_to_2047_bytes", "[SOME]\nax=" + kLong + "\n", "ax",
                 std::string(2047, 'a')},
        ReadCase{"cut_keeps_utf8_whole", "[SOME]\nax=" + kStraddle + "\n", "ax",
                 std::string(2046, 'a')},
        ReadCase{"nul_bytes_are_text", std::string("[SOME]\nax=a\0b\n", 14), "ax",
                 std::string("a\0b", 3)}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

struct WriteCase {
  const char* name;
  std::string before;
  std::vector<std::pair<const char*, const char*>> writes;
  std::string after;
};

void PrintTo(const WriteCase& c, std::ostream* os) { *os << c.name; }

class ProfileWrite : public testing::TestWithParam<WriteCase> {};

TEST_P(ProfileWrite, ChangesOnlyWhatItWrites) {
  const WriteCase& c = GetParam();
  std::string text = c.before;
  for (const auto& [key, value] : c.writes) profileWrite(text, "SOME", key, value);
  EXPECT_EQ(text, c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileWrite,
    testing::Values(
        WriteCase{"existing_key_replaced_in_place_keeping_its_spelling",
                  "; head\n[some]\n  AX = 5 ; old\nbx=1\n",
                  {{"ax", "7"}},
                  "; head\n[some]\n  AX =7\nbx=1\n"},
        WriteCase{"first_of_duplicate_keys_replaced",
                  "[SOME]\nax=1\nax=2\n",
                  {{"ax", "9"}},
                  "[SOME]\nax=9\nax=2\n"},
        WriteCase{"second_section_left_alone",
                  "[SOME]\nbx=1\n[SOME]\nax=2\n",
                  {{"ax", "9"}},
                  "[SOME]\nbx=1\nax=9\n[SOME]\nax=2\n"},
        WriteCase{"keys_before_any_header_left_alone",
                  "ax=1\n[SOME]\n",
                  {{"ax", "9"}},
                  "ax=1\n[SOME]\nax=9\n"},
        WriteCase{"missing_key_after_last_key_before_trailing_comments",
                  "[SOME]\nax=1\n; comment\n\n[OTHER]\nq=1\n",
                  {{"bx", "2"}, {"cx", "3"}},
                  "[SOME]\nax=1\nbx=2\ncx=3\n; comment\n\n[OTHER]\nq=1\n"},
        WriteCase{"comment_between_keys_stays_put",
                  "[SOME]\nax=1\n;c\nbx=2\n;end\n",
                  {{"cx", "3"}},
                  "[SOME]\nax=1\n;c\nbx=2\ncx=3\n;end\n"},
        WriteCase{"section_without_keys_gets_key_after_header",
                  "[SOME]\n; only comment\n",
                  {{"ax", "1"}},
                  "[SOME]\nax=1\n; only comment\n"},
        WriteCase{
            "last_key_line_without_break", "[SOME]\nax=1", {{"bx", "2"}}, "[SOME]\nax=1\nbx=2\n"},
        WriteCase{"header_at_end_without_break",
                  "x=1\r\n[SOME]",
                  {{"ax", "1"}},
                  "x=1\r\n[SOME]\r\nax=1\r\n"},
        WriteCase{"missing_section_appended_to_empty_file",
                  "",
                  {{"ax", "1"}, {"bx", "2"}},
                  "[SOME]\nax=1\nbx=2\n"},
        WriteCase{"missing_section_appended_after_added_break",
                  "[OTHER]\nq=1",
                  {{"ax", "1"}},
                  "[OTHER]\nq=1\n[SOME]\nax=1\n"},
        WriteCase{"missing_section_appended_at_very_end",
                  "[OTHER]\nq=1\n\n; tail\n",
                  {{"ax", "1"}},
                  "[OTHER]\nq=1\n\n; tail\n[SOME]\nax=1\n"},
        WriteCase{"crlf_file_stays_crlf",
                  "[SOME]\r\nax=1\r\n",
                  {{"ax", "2"}, {"bx", "3"}},
                  "[SOME]\r\nax=2\r\nbx=3\r\n"},
        WriteCase{"cr_file_stays_cr", "[SOME]\rax=1\r", {{"bx", "3"}}, "[SOME]\rax=1\rbx=3\r"},
        WriteCase{"first_break_decides",
                  "q=1\r\n[SOME]\nax=1\n",
                  {{"bx", "3"}},
                  "q=1\r\n[SOME]\nax=1\nbx=3\r\n"},
        WriteCase{
            "bom_kept", "\xEF\xBB\xBF[SOME]\nax=1\n", {{"ax", "2"}}, "\xEF\xBB\xBF[SOME]\nax=2\n"},
        WriteCase{"bom_only_file", "\xEF\xBB\xBF", {{"ax", "2"}}, "\xEF\xBB\xBF[SOME]\nax=2\n"},
        WriteCase{"foreign_bytes_untouched",
                  "[SOME]\nname_s1=\xE4\xE0\xF2\r\nax=1\n",
                  {{"ax", "2"}},
                  "[SOME]\nname_s1=\xE4\xE0\xF2\r\nax=2\n"},
        WriteCase{
            "value_written_as_it_is", "[SOME]\n", {{"ax", " 'a' ; # "}}, "[SOME]\nax= 'a' ; # \n"},
        WriteCase{"line_breaks_in_value_become_blanks",
                  "[SOME]\nax=1\n",
                  {{"name_x", "a\r\nzader=0\nb\r"}, {"ax", "x\ny"}},
                  "[SOME]\nax=x y\nname_x=a  zader=0 b \n"}),
    [](const testing::TestParamInfo<WriteCase>& info) { return std::string(info.param.name); });

TEST(ProfileWrite, WrittenValueReadsBackAndLeavesOtherKeys) {
  std::string text = "[SOME]\r\nname_s1=\xE4\xE0\xF2\xF7\xE8\xEA\r\nzader= 150 \r\n";
  profileWrite(text, "SOME", "name_x", "печь");
  profileWrite(text, "SOME", "zader", "200");
  EXPECT_EQ(profileRead(text, "SOME", "name_x"), "печь");
  EXPECT_EQ(profileRead(text, "SOME", "zader"), "200");
  EXPECT_EQ(profileRead(text, "SOME", "name_s1"), "датчик");
}

}  // namespace
