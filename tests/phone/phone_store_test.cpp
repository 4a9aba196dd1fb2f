/*
 * Checks the phone store in two layers: text to and from a Stored value, and the file that holds
 * the text. The writer has one fixed layout, compared byte for byte, while the reader takes more
 * forms than the writer makes, such as arrays in place of objects, yet refuses a text with a
 * single bad record. The file tests build on this: loading tells a missing file from an unreadable
 * one, and writing goes through a temporary file, so that a failure there leaves the old content.
 */
#include "phone/phone_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch.h"

namespace aviary::phone {
namespace {

namespace fs = std::filesystem;
using aviary::testing::read_file;
using aviary::testing::ScratchDir;
using aviary::testing::write_file;

// The fields hold values other than zero or none, so one that the writer or reader dropped would
// show in the comparisons.
StoredPhone phone(std::string id, std::vector<std::string> words = {"owl", "wren"}) {
  StoredPhone p;
  p.id = std::move(id);
  p.device = "Pixel";
  p.paired_at = 1735689600000;
  p.words = std::move(words);
  p.seq = 7;
  p.epoch_at = -5;
  p.last_ok = 1735689700000;
  p.last_key = "k1";
  return p;
}

// There is no line break at the end. Version 1 is what a default Stored carries.
constexpr std::string_view kEmpty =
    "{\n"
    "  \"v\": 1,\n"
    "  \"phones\": []\n"
    "}";

// An array with elements takes one line per element, while an empty one stays [] on its key's
// line, as in the text with two phones.
constexpr std::string_view kOne =
    "{\n"
    "  \"v\": 3,\n"
    "  \"phones\": [\n"
    "    {\n"
    "      \"id\": \"p1\",\n"
    "      \"device\": \"Pixel\",\n"
    "      \"pairedAt\": 1735689600000,\n"
    "      \"words\": [\n"
    "        \"owl\",\n"
    "        \"wren\"\n"
    "      ],\n"
    "      \"seq\": 7,\n"
    "      \"epochAt\": -5,\n"
    "      \"lastOk\": 1735689700000,\n"
    "      \"lastKey\": \"k1\"\n"
    "    }\n"
    "  ]\n"
    "}";

// The second phone holds the extremes: seq is the largest unsigned and epochAt the smallest signed
// 64-bit value. Its absent lastOk and lastKey are written as null, not left out.
constexpr std::string_view kTwo =
    "{\n"
    "  \"v\": 1,\n"
    "  \"phones\": [\n"
    "    {\n"
    "      \"id\": \"p1\",\n"
    "      \"device\": \"Pixel\",\n"
    "      \"pairedAt\": 1735689600000,\n"
    "      \"words\": [\n"
    "        \"owl\",\n"
    "        \"wren\"\n"
    "      ],\n"
    "      \"seq\": 7,\n"
    "      \"epochAt\": -5,\n"
    "      \"lastOk\": 1735689700000,\n"
    "      \"lastKey\": \"k1\"\n"
    "    },\n"
    "    {\n"
    "      \"id\": \"p2\",\n"
    "      \"device\": \"Pixel\",\n"
    "      \"pairedAt\": -1,\n"
    "      \"words\": [],\n"
    "      \"seq\": 18446744073709551615,\n"
    "      \"epochAt\": -9223372036854775808,\n"
    "      \"lastOk\": null,\n"
    "      \"lastKey\": null\n"
    "    }\n"
    "  ]\n"
    "}";

Stored two_phones() {
  StoredPhone second = phone("p2", {});
  second.paired_at = -1;
  // Passed through a double this would round up to 18446744073709551616, so the written text and
  // the read-back both show whether integers stay exact.
  second.seq = 18446744073709551615u;
  second.epoch_at = INT64_MIN;
  second.last_ok.reset();
  second.last_key.reset();
  return Stored{1, {phone("p1"), second}};
}

TEST(PhoneStoreText, GoldenBytesForNoneOneAndTwoPhones) {
  EXPECT_EQ(phone_store_text(Stored{}), kEmpty);
  EXPECT_EQ(phone_store_text(Stored{3, {phone("p1")}}), kOne);
  EXPECT_EQ(phone_store_text(two_phones()), kTwo);
  // And each reads back as the store it came from.
  EXPECT_EQ(*parse_phone_store(kEmpty), Stored{});
  EXPECT_EQ(*parse_phone_store(kOne), (Stored{3, {phone("p1")}}));
  EXPECT_EQ(*parse_phone_store(kTwo), two_phones());
}

TEST(PhoneStoreText, EscapesTextsAndReadsThemBack) {
  StoredPhone p = phone("id \"q\"");
  // The length 18 counts bytes, with é as two. The literal is split after \x01 because a hex
  // escape takes all the hex digits that follow, and the e would join it.
  p.device = std::string(
      "a\"b\\c\td\x01"
      "e\u00e9/\x7f\b\f\n\r\x1f",
      18);
  p.words = {"", "\u8a9e"};
  p.last_key = "\\";
  const Stored store{1, {p}};
  const std::string text = phone_store_text(store);
  EXPECT_NE(text.find(R"("device": "a\"b\\c\td\u0001e)"
                      "\u00e9"
                      "/\x7f"
                      R"(\b\f\n\r\u001f",)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("id": "id \"q\"",)"), std::string::npos);
  EXPECT_NE(text.find("\"lastKey\": \"\\\\\"\n"), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
  auto back = parse_phone_store(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, store);
}

// One row of the table. v and phones are compared for rows that decode; rows that must fail leave
// them at zero.
struct Decoding {
  const char* name;
  std::string text;
  bool ok;
  std::uint32_t v = 0;
  std::size_t phones = 0;
};

const std::string kRec =
    R"({"id":"p","device":"d","pairedAt":1,"words":["w"],"seq":2,"epochAt":3,"lastOk":4,"lastKey":"k"})";

std::string with_phone(const std::string& record) { return R"({"v":1,"phones":[)" + record + "]}"; }

class PhoneStoreDecoding : public ::testing::TestWithParam<Decoding> {};

// For a row that must fail, the ASSERT is the whole check, and the return avoids reading a result
// that holds no value.
TEST_P(PhoneStoreDecoding, Table) {
  const Decoding& c = GetParam();
  auto got = parse_phone_store(c.text);
  ASSERT_EQ(got.ok(), c.ok) << c.text << (got ? "" : " -> " + got.error());
  if (!c.ok) return;
  EXPECT_EQ(got->v, c.v);
  EXPECT_EQ(got->phones.size(), c.phones);
}

// Where there is a limit, rows sit on both sides of it: version 4294967295 fits 32 bits and
// 4294967296 fails; a phone array has eight elements, so seven and nine fail. Numbers must be
// written as integers, so 1.0 and 1e0 are refused though both equal one. A repeated key fails the
// text even inside the value of an unknown key, while the unknown key itself is allowed. The last
// argument makes the row's name the test name, so names must be unique and hold just letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PhoneStoreDecoding,
    ::testing::Values(
        Decoding{"object", with_phone(kRec), true, 1, 1},
        Decoding{"version_kept", R"({"phones":[],"v":7})", true, 7, 0},
        Decoding{"white_space_around", " \t\r\n{\"v\":0,\"phones\":[]}\n ", true, 0, 0},
        Decoding{"root_array", R"([2,[)" + kRec + "]]", true, 2, 1},
        Decoding{"phone_array", with_phone(R"(["p","d",1,[],2,3,null,null])"), true, 1, 1},
        Decoding{
            "optional_fields_absent",
            with_phone(R"({"id":"p","device":"d","pairedAt":-5,"words":[],"seq":0,"epochAt":0})"),
            true, 1, 1},
        Decoding{
            "unknown_keys_both_levels",
            R"({"x":{"deep":[1,{"y":null}]},"v":1,"phones":[{"id":"p","device":"d","pairedAt":1,"words":[],"seq":2,"epochAt":3,"extra":true}]})",
            true, 1, 1},
        Decoding{
            "largest_values",
            R"({"v":4294967295,"phones":[["p","d",-9223372036854775808,[],18446744073709551615,9223372036854775807,null,null]]})",
            true, 4294967295u, 1},
        Decoding{"empty", "", false}, Decoding{"blank", " \n\t", false},
        Decoding{"bom",
                 "\xEF\xBB\xBF"
                 R"({"v":1,"phones":[]})",
                 false},
        Decoding{"trailing_comma", R"({"v":1,"phones":[]},)", false},
        Decoding{"trailing_text", R"({"v":1,"phones":[]} x)", false},
        Decoding{"duplicate_root_key", R"({"v":1,"v":1,"phones":[]})", false},
        Decoding{
            "duplicate_phone_key",
            with_phone(
                R"({"id":"p","id":"q","device":"d","pairedAt":1,"words":[],"seq":2,"epochAt":3})"),
            false},
        Decoding{"duplicate_in_unknown_value", R"({"x":{"a":1,"a":2},"v":1,"phones":[]})", false},
        Decoding{"key_case_differs", R"({"V":1,"phones":[]})", false},
        Decoding{"no_v", R"({"phones":[]})", false}, Decoding{"no_phones", R"({"v":1})", false},
        Decoding{"phones_null", R"({"v":1,"phones":null})", false},
        Decoding{"v_too_large", R"({"v":4294967296,"phones":[]})", false},
        Decoding{"v_negative", R"({"v":-1,"phones":[]})", false},
        Decoding{"v_fraction", R"({"v":1.0,"phones":[]})", false},
        Decoding{"v_exponent", R"({"v":1e0,"phones":[]})", false},
        Decoding{"v_text", R"({"v":"1","phones":[]})", false},
        Decoding{"root_array_of_one", R"([1])", false},
        Decoding{"root_array_of_three", R"([1,[],null])", false},
        Decoding{"root_text", R"("store")", false},
        Decoding{"phone_array_of_seven", with_phone(R"(["p","d",1,[],2,3,null])"), false},
        Decoding{"phone_array_of_nine", with_phone(R"(["p","d",1,[],2,3,null,null,1])"), false},
        Decoding{"phone_not_a_record", with_phone("7"), false},
        Decoding{"no_seq",
                 with_phone(R"({"id":"p","device":"d","pairedAt":1,"words":[],"epochAt":3})"),
                 false},
        Decoding{
            "seq_negative",
            with_phone(R"({"id":"p","device":"d","pairedAt":1,"words":[],"seq":-1,"epochAt":3})"),
            false},
        Decoding{
            "seq_too_large",
            with_phone(
                R"({"id":"p","device":"d","pairedAt":1,"words":[],"seq":18446744073709551616,"epochAt":3})"),
            false},
        Decoding{
            "paired_at_fraction",
            with_phone(R"({"id":"p","device":"d","pairedAt":1.5,"words":[],"seq":1,"epochAt":3})"),
            false},
        Decoding{
            "paired_at_too_large",
            with_phone(
                R"({"id":"p","device":"d","pairedAt":9223372036854775808,"words":[],"seq":1,"epochAt":3})"),
            false},
        Decoding{
            "words_null",
            with_phone(R"({"id":"p","device":"d","pairedAt":1,"words":null,"seq":1,"epochAt":3})"),
            false},
        Decoding{
            "word_not_text",
            with_phone(R"({"id":"p","device":"d","pairedAt":1,"words":[1],"seq":1,"epochAt":3})"),
            false},
        Decoding{"id_not_text",
                 with_phone(R"({"id":1,"device":"d","pairedAt":1,"words":[],"seq":1,"epochAt":3})"),
                 false},
        Decoding{
            "last_ok_text",
            with_phone(
                R"({"id":"p","device":"d","pairedAt":1,"words":[],"seq":1,"epochAt":3,"lastOk":"1"})"),
            false},
        Decoding{
            "last_key_number",
            with_phone(
                R"({"id":"p","device":"d","pairedAt":1,"words":[],"seq":1,"epochAt":3,"lastKey":1})"),
            false},
        // One bad record fails the whole file, never a partial list.
        Decoding{"one_bad_of_two", R"({"v":1,"phones":[)" + kRec + R"(,{"id":"q"}]})", false}),
    [](const ::testing::TestParamInfo<Decoding>& info) { return std::string(info.param.name); });

TEST(PhoneStoreDecoding, AbsentAndNullOptionalsReadAsNoneAndAreWrittenAsNull) {
  auto got = parse_phone_store(
      with_phone(R"({"id":"p","device":"d","pairedAt":1,"words":[],"seq":2,"epochAt":3,"x":1})"));
  ASSERT_TRUE(got.ok()) << got.error();
  const StoredPhone& p = got->phones.at(0);
  EXPECT_EQ(p.last_ok, std::nullopt);
  EXPECT_EQ(p.last_key, std::nullopt);
  // lastOk and lastKey may be absent on reading, but the writer spells them out as null, so a read
  // and rewrite can change the text.
  const std::string text = phone_store_text(*got);
  EXPECT_NE(text.find("      \"words\": [],\n"), std::string::npos);
  EXPECT_NE(text.find("      \"lastOk\": null,\n      \"lastKey\": null\n"), std::string::npos);
  EXPECT_EQ(text.find("\"x\""), std::string::npos);  // unknown keys are not kept
}

class PhoneStoreFile : public ::testing::Test {
 protected:
  // A folder below the scratch one that the fixture does not create, so a first load finds nothing
  // and a first write has to make it.
  fs::path data() const { return scratch_.path() / "data"; }
  fs::path file() const { return data() / "phone.json"; }
  ScratchDir scratch_;
};

TEST_F(PhoneStoreFile, LoadTellsMissingReadableAndUnreadable) {
  PhoneLoad none = load_phone_store(data());
  EXPECT_EQ(none.state, StoreFile::missing);
  EXPECT_EQ(none.store, Stored{});
  // An empty folder path counts as a missing store, not as a file in the working directory.
  EXPECT_EQ(load_phone_store(fs::path()).state, StoreFile::missing);

  write_file(file(), std::string(kOne));
  PhoneLoad ok = load_phone_store(data());
  EXPECT_EQ(ok.state, StoreFile::ok);
  EXPECT_EQ(ok.store, (Stored{3, {phone("p1")}}));

  // Four ways to be unreadable: a byte order mark, a byte that is not UTF-8, an empty file, which
  // is not the same as a missing one, and a trailing comma.
  for (const std::string& bytes :
       {"\xEF\xBB\xBF" + std::string(kOne), std::string("{\"v\":1,\"phones\":[\xff]}"),
        std::string(""), std::string(kOne) + ","}) {
    write_file(file(), bytes);
    PhoneLoad bad = load_phone_store(data());
    EXPECT_EQ(bad.state, StoreFile::unreadable) << bytes;
    // The raw bytes come back with the state, so a caller can keep them aside. read_phone_store
    // drops the difference and gives an empty store here too.
    EXPECT_EQ(bad.bytes, bytes);
    EXPECT_FALSE(bad.problem.empty());
    EXPECT_EQ(bad.store, Stored{});
    EXPECT_EQ(read_phone_store(data()), Stored{});
    EXPECT_EQ(read_file(file()), bytes);  // reading never changes the file
  }
}

TEST_F(PhoneStoreFile, WriteCreatesTheFolderAndReplacesAStaleTemporaryFile) {
  ASSERT_TRUE(write_phone_store(data(), Stored{3, {phone("p1")}}).ok());
  EXPECT_EQ(read_file(file()), kOne);
  // The leftover is 51 bytes and the new text 28, so a write that did not truncate would leave 23
  // old bytes at the end.
  write_file(data() / "phone.json.tmp", "left over from a failed write, and longer than that");
  auto again = write_phone_store(data(), Stored{});
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(read_file(file()), kEmpty);
  EXPECT_FALSE(fs::exists(data() / "phone.json.tmp"));
}

TEST_F(PhoneStoreFile, FailedWriteKeepsTheFileAndSaysWhy) {
  write_file(file(), std::string(kOne));
  // A folder in the temporary file's place stops the write even for root.
  fs::create_directories(data() / "phone.json.tmp");
  auto failed = write_phone_store(data(), Stored{});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "could not write phone.json: Is a directory");
  EXPECT_EQ(read_file(file()), kOne);
  // Writing with no folder is an error, while loading with none counts as missing.
  EXPECT_FALSE(write_phone_store(fs::path(), Stored{}).ok());
}

}  // namespace
}  // namespace aviary::phone
