/*
 * Pins down the UTF-8 helpers with tables of input and expected output: decoding with replacement,
 * counting, cutting, trimming, skipping byte order marks and escaping markup. Most tables pair
 * well-formed text with broken bytes, because the helpers must agree on how damaged input is
 * counted and must not split a sequence. Where a helper returns a view, the tests also check that
 * it points into the caller's text.
 */
#include "util/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace aviary::text {
namespace {

// The replacement character, three bytes in UTF-8; rep builds the expected output for n invalid
// subparts.
constexpr std::string_view R = "\uFFFD";

std::string rep(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += R;
  return out;
}

// True when `part` is a view into `whole`, not a copy.
bool is_view_into(std::string_view part, std::string_view whole) {
  // An empty part passes as long as it points inside whole or just past its end, so a fully
  // trimmed result is still checked.
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

TEST(Text, LossyDecodeReplacesEachMaximalInvalidSubpart) {
  // Inputs are std::string so that a row can hold a zero byte, given an explicit length. The
  // letter A after a hex escape is written \x41, since a plain A would be read as one more hex
  // digit of that escape.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {"é€😀", "é€😀"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xC2\x80\xDF\xBF", "\u0080\u07FF"},  // edges of each length
      {"\xE0\xA0\x80\xEF\xBF\xBF", "\u0800\uFFFF"},
      {"\xED\x9F\xBF\xEE\x80\x80", "\uD7FF\uE000"},  // either side of the surrogates
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", "\U00010000\U0010FFFF"},
      {"\xE2\x82\x41", rep(1) + "A"},  // a cut-off sequence is one subpart
      {"\xE2\x82", rep(1)},
      {"\xF0\x9F\x98x", rep(1) + "x"},
      {"\xF0\x9F\x98", rep(1)},
      {"\x80", rep(1)},  // lone continuation bytes each count
      {"\x80\xBF", rep(2)},
      {"\xC0\xAF", rep(2)},  // overlong: C0 and C1 never start a sequence
      {"\xC1\xBF", rep(2)},
      {"\xE0\x80\xAF", rep(3)},  // overlong three-byte form
      {"\xF0\x80\x80\xAF", rep(4)},
      {"\xED\xA0\x80", rep(3)},      // surrogate D800
      {"\xED\xBF\xBF", rep(3)},      // surrogate DFFF
      {"\xF4\x90\x80\x80", rep(4)},  // above U+10FFFF
      {"\xF5\x80", rep(2)},
      {"\xFF\xFE", rep(2)},
      {"\xC2\x41", rep(1) + "A"},
      {"\xE2\x82\xE2\x82\xAC", rep(1) + "€"},  // the cut-off one does not eat the next lead
      // The Unicode standard's own example (table 3-8).
      {"a\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + rep(3) + "b" + rep(1) + "c" + rep(2) + "d"},
  };
  // In the last row F1 80 80, E1 80 and C2 are three cut-off sequences and give three replacements
  // before b. The lone 80 gives one, and 80 BF gives two before d.
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.in), c.out) << "input " << testing::PrintToString(c.in);
    // Text is valid exactly when decoding leaves it unchanged, so the same row tests both
    // functions. Decoded output must be valid in turn.
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << "input " << testing::PrintToString(c.in);
    EXPECT_TRUE(is_valid_utf8(c.out));
  }
}

TEST(Text, Counts) {
  EXPECT_EQ(utf16_length("a€😀"), 4u);  // the emoji takes a surrogate pair
  EXPECT_EQ(scalar_count("a€😀"), 3u);
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(scalar_count(""), 0u);
  EXPECT_EQ(utf16_length("\U0010FFFF\U00010000"), 4u);
  EXPECT_EQ(utf16_length("\uFFFF"), 1u);
  EXPECT_EQ(scalar_count("é\u0301"), 2u);  // scalars, not what the eye sees as one letter
  // Invalid input counts as its lossy decoding would.
  EXPECT_EQ(scalar_count("\xE2\x82\x41"), 2u);
  // Three bytes of a four-byte sequence become one U+FFFD, which is one UTF-16 unit, not the two a
  // whole emoji would take.
  EXPECT_EQ(utf16_length("\xF0\x9F\x98"), 1u);
}

TEST(Text, CutBytesNeverSplitsASequence) {
  const std::string_view s = "a😀b";  // 1 + 4 + 1 bytes
  // The emoji ends at byte 5, so limits 2 to 4 all fall back to "a" and limit 5 is the first to
  // include it.
  const struct {
    std::size_t max;
    std::string_view out;
  } cases[] = {
      {0, ""}, {1, "a"}, {2, "a"}, {4, "a"}, {5, "a😀"}, {6, "a😀b"}, {100, "a😀b"},
  };
  for (const auto& c : cases) {
    const auto cut = cut_bytes(s, c.max);
    EXPECT_EQ(cut, c.out) << c.max;
    // The cut is a prefix view that starts at the source's first byte, even when it is empty.
    EXPECT_EQ(cut.data(), s.data());
  }
  EXPECT_EQ(cut_bytes("€", 2), "");
  EXPECT_EQ(cut_bytes("éé", 3), "é");
  EXPECT_EQ(cut_bytes("", 3), "");
}

TEST(Text, CutScalarsNeverSplitsASequence) {
  const std::string_view s = "a😀b";
  // The limit counts scalar values here, so 2 already admits the four-byte emoji.
  const struct {
    std::size_t max;
    std::string_view out;
  } cases[] = {
      {0, ""}, {1, "a"}, {2, "a😀"}, {3, "a😀b"}, {10, "a😀b"},
  };
  for (const auto& c : cases) {
    const auto cut = cut_scalars(s, c.max);
    EXPECT_EQ(cut, c.out) << c.max;
    EXPECT_EQ(cut.data(), s.data());
  }
  EXPECT_EQ(cut_scalars("€€€", 2), "€€");
}

TEST(Text, CutWithEllipsisKeepsTheLimitInScalarValues) {
  // The ellipsis counts toward the limit: "abcd" at 3 keeps two letters plus the mark. A limit of
  // 0 leaves the text whole. An invalid byte becomes U+FFFD and counts as one, so "ab\xFF" is cut
  // at 2 but fits at 3.
  const struct {
    std::string_view in;
    std::size_t limit;
    std::string_view out;
  } cases[] = {
      {"abc", 3, "abc"}, {"abcd", 3, "ab…"},  {"a😀b😀", 3, "a😀…"},        {"", 1, ""},
      {"abc", 0, "abc"}, {"ab\xFF", 2, "a…"}, {"ab\xFF", 3, "ab\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_with_ellipsis(c.in, c.limit), c.out) << c.in;
}

TEST(Text, WhiteSpaceIsExactlyTheUnicodeProperty) {
  const char32_t white[] = {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                            0xA0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (const char32_t c : white)
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  for (char32_t c = 0x2000; c <= 0x200A; ++c)
    EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);

  // Mostly direct neighbours of the white space ranges, plus look-alikes such as the zero width
  // space U+200B. The last entry lies above the highest code point and must give false.
  const char32_t not_white[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   'a',    0x84,     0x86,
                                0x9F,   0xA1,   0x180E, 0x1FFF, 0x200B, 0x200C, 0x200D,   0x2027,
                                0x202A, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0xFFFD, 0x10FFFF, 0x110000};
  for (const char32_t c : not_white)
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Text, TrimRemovesWhiteSpaceAtBothEnds) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {"  a  ", "a"},
      {"a b", "a b"},
      {"\u3000x\u3000", "x"},
      {"\u00A0x\u00A0", "x"},
      {"\t\n\v\f\r x \u0085\u1680\u2000\u200A\u2028\u2029\u202F\u205F", "x"},
      {"\uFEFFx\uFEFF", "\uFEFFx\uFEFF"},  // a BOM is not white space
      {" \uFEFF ", "\uFEFF"},
      {"\u180Ex\u200B", "\u180Ex\u200B"},
      {" é ", "é"},
      {" \u3000😀\u3000 ", "😀"},
      // Broken sequences stay: a stray continuation after a space, a cut-off lead.
      {"x \xA0", "x \xA0"},
      {"x\xC2", "x\xC2"},
      {"\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
      {" \xE3\x80", "\xE3\x80"},  // the first two bytes of U+3000
  };
  for (const auto& c : cases) {
    // The view points into c.in, which the table keeps alive. Trimming from the end has to
    // recognise whole sequences: a lone A0 byte is not U+00A0, which is encoded as C2 A0.
    const auto trimmed = trim_white_space(c.in);
    EXPECT_EQ(trimmed, c.out) << "input " << testing::PrintToString(c.in);
    EXPECT_TRUE(is_view_into(trimmed, c.in));
    // Blank means that trimming leaves nothing, so the empty string is blank while a lone byte
    // order mark is not.
    EXPECT_EQ(is_blank(c.in), c.out.empty());
  }
}

TEST(Text, SkipBomsRemovesEveryLeadingBom) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"", ""},
      {"\uFEFF", ""},
      {"\uFEFF\uFEFF\uFEFFa", "a"},
      {"a\uFEFF", "a\uFEFF"},
      {" \uFEFF", " \uFEFF"},
      {"\uFEFF \uFEFF", " \uFEFF"},
      {"\xEF\xBB", "\xEF\xBB"},  // only part of one
  };
  for (const auto& c : cases) {
    // Skipping stops at the first thing that is not a complete mark, so a space protects any mark
    // behind it and two of the three bytes stay.
    const auto skipped = skip_boms(c.in);
    EXPECT_EQ(skipped, c.out) << "input " << testing::PrintToString(c.in);
    EXPECT_TRUE(is_view_into(skipped, c.in));
  }
}

TEST(Text, EscapeMarkupWritesTheFiveSpecialCharactersAsReferences) {
  EXPECT_EQ(escape_markup(""), "");
  EXPECT_EQ(escape_markup("5 % left"), "5 % left");
  // The ampersands written by the escaping must not be escaped again: < becomes &lt; and not
  // &amp;lt;.
  EXPECT_EQ(escape_markup("<b>Tom & \"Jerry's\"</b>"),
            "&lt;b&gt;Tom &amp; &quot;Jerry&#39;s&quot;&lt;/b&gt;");
  EXPECT_EQ(escape_markup("&amp;"), "&amp;amp;");  // already escaped text is escaped again
  EXPECT_EQ(escape_markup("\xE2\x82\xAC 1"), "\xE2\x82\xAC 1");
}

}  // namespace
}  // namespace aviary::text
