/*
 * Builds a small in-memory asset table from brotli-compressed blocks and asks serve for keys in
 * it. An HTML page comes back with the content security policy placed in its markup and repeated
 * in the answer's policy field, while a script or sound comes back as its unpacked bytes with an
 * empty policy. The fixture fills its key and block lists first and lays out the slots last,
 * because the slots point into the blocks.
 */
#include "shell/serve.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace aviary::assets {
namespace {

// The size variable goes in as the buffer's capacity and comes out as the compressed length, so
// the final resize cuts off the unused tail. EXPECT_TRUE is used because googletest's fatal ASSERT
// macros work only in functions returning void.
std::string compress(const std::string& bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// A small page set: strip.html with its style nonce token, a script, and two keys sharing one
// stored block.
class ServeTest : public ::testing::Test {
 protected:
  // The add calls must all come before the slot loop: a slot keeps a raw pointer to its block's
  // bytes, and a later push_back could move the strings and leave that pointer dangling.
  void SetUp() override {
    add("/index.html", "<!doctype html><html><head><meta charset=\"utf-8\"></head><body></body></html>");
    add("/strip.html",
        "<html><HEAD lang=\"en\"><style nonce=\"__AVIARY_STYLE_NONCE__\">b{}</style></HEAD>"
        "<body data-n=\"__AVIARY_STYLE_NONCE__\"></body></html>");
    add("/main.js", "console.log(1)");
    // The explicit length 8 (three control bytes and "sound") is needed because the data starts
    // with a zero byte; without it the string would end up empty.
    add("/worlds-sounds/isane/sitSleepIn.m4a", std::string("\0\1\2sound", 8));
    add("/worlds-sounds/emane/sitSleepIn.m4a", std::string("\0\1\2sound", 8));
    add("/broken.json", "");
    // Overwrites the block added last, so this line must directly follow the add for /broken.json.
    blocks_.back() = "\x0b\x01\x80garbage";  // not a brotli stream
    std::vector<std::string> keys;
    for (const auto& k : keys_) keys.push_back(k);
    auto layout = build_layout(keys);
    seeds_ = layout.seeds;
    slots_.assign(keys.size(), Entry{"", nullptr, 0});
    for (std::size_t k = 0; k < keys.size(); ++k) {
      // Slots are in the layout's order, not in key order: if slot_of_key[0] is 4, the first key
      // and its block go to slot 4. Each slot is filled from the same index k in both lists.
      slots_[layout.slot_of_key[k]] = Entry{keys_[k], reinterpret_cast<const unsigned char*>(blocks_[k].data()),
                                            blocks_[k].size()};
    }
  }
  // Grows both lists together, so one index names an asset's key and its block.
  void add(std::string key, const std::string& bytes) {
    keys_.push_back(std::move(key));
    blocks_.push_back(compress(bytes));
  }
  Table table() const { return {slots_, seeds_}; }

  std::vector<std::string> keys_;
  std::vector<std::string> blocks_;
  std::vector<Entry> slots_;
  std::vector<std::uint32_t> seeds_;
};

TEST_F(ServeTest, PagesGetThePolicyFirstInTheirHead) {
  auto page = serve(table(), "/index.html");
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page->content_type, "text/html");
  EXPECT_EQ(page->policy, std::string(kPolicy));
  EXPECT_EQ(page->bytes,
            "<!doctype html><html><head><meta http-equiv=\"Content-Security-Policy\" content=\"" +
                std::string(kPolicy) + "\"><meta charset=\"utf-8\"></head><body></body></html>");
  // No script-src of its own, so scripts fall under default-src 'self'.
  EXPECT_EQ(page->policy.find("script-src"), std::string::npos);
}

TEST_F(ServeTest, StripGetsAFreshNonceOnEveryServe) {
  int calls = 0;
  // Numbered nonces show which serve made each one, and the counter shows how often the source was
  // asked.
  auto nonces = [&] { return "n" + std::to_string(++calls); };
  auto first = serve(table(), "/strip.html", nonces);
  auto second = serve(table(), "/strip.html", nonces);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(first->bytes.find("<style nonce=\"n1\">"), std::string::npos);
  EXPECT_NE(first->bytes.find("data-n=\"n1\""), std::string::npos);
  // No token may be left anywhere, so the one in the body's attribute is replaced as well as the
  // one on the style element.
  EXPECT_EQ(first->bytes.find(kNonceToken), std::string::npos);
  // Browsers that understand nonces ignore 'unsafe-inline' when a nonce stands beside it, so the
  // nonce is what lets the inline style through there.
  EXPECT_NE(first->policy.find("style-src 'self' 'unsafe-inline' 'nonce-n1';"), std::string::npos);
  EXPECT_NE(second->policy.find("'nonce-n2'"), std::string::npos);
  // The policy sits inside the upper-case HEAD element, before the style it allows.
  EXPECT_LT(first->bytes.find("<HEAD lang=\"en\">"), first->bytes.find("Content-Security-Policy"));
  // A policy given in a meta element does not cover content that comes before it, so it has to
  // precede the style.
  EXPECT_LT(first->bytes.find("Content-Security-Policy"), first->bytes.find("<style"));
  // index.html has no token and gets no nonce.
  EXPECT_EQ(serve(table(), "/index.html", nonces)->policy.find("nonce"), std::string::npos);
  // Still 2 after three serves: the source is not called for a page without the token.
  EXPECT_EQ(calls, 2);

  EXPECT_NE(fresh_nonce(), fresh_nonce());
  EXPECT_EQ(fresh_nonce().size(), 24u);
}

TEST_F(ServeTest, OtherAssetsAreServedAsStored) {
  auto script = serve(table(), "/main.js");
  ASSERT_TRUE(script.ok());
  EXPECT_EQ(script->content_type, "text/javascript");
  EXPECT_EQ(script->bytes, "console.log(1)");
  EXPECT_TRUE(script->policy.empty());
  auto a = serve(table(), "/worlds-sounds/isane/sitSleepIn.m4a");
  auto b = serve(table(), "/worlds-sounds/emane/sitSleepIn.m4a");
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->bytes, b->bytes);
  EXPECT_EQ(a->content_type, "audio/mp4");
}

TEST_F(ServeTest, MissingAndDamagedAssetsFail) {
  EXPECT_FALSE(serve(table(), "/nope.js").ok());
  // Keys are matched with their case.
  EXPECT_FALSE(serve(table(), "/Main.js").ok());
  auto broken = serve(table(), "/broken.json");
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error(), "asset data is damaged");
}

TEST(ContentType, ByExtension) {
  struct Case {
    const char* key;
    const char* type;
  };
  // The last extension alone decides, so /x.js.map is not taken for a script.
  for (auto c : {Case{"/a.html", "text/html"}, Case{"/a.css", "text/css"},
                 Case{"/w/world.json", "application/json"}, Case{"/b.webp", "image/webp"},
                 Case{"/c.webm", "video/webm"}, Case{"/d.m4a", "audio/mp4"},
                 Case{"/noext", "application/octet-stream"}, Case{"/x.js.map", "application/octet-stream"}}) {
    EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
  }
}

// The quote, the ampersand and the opening angle bracket are escaped, while ">" may stand as it is
// inside a quoted attribute. Where there is no head element the meta goes to the very front, which
// the rfind from position 0 checks by matching at the start only.
TEST(PolicyMeta, EscapesAndPlacesWithoutAHead) {
  EXPECT_EQ(with_policy_meta("<p>x</p>", "a \"b\" <c> & d"),
            "<meta http-equiv=\"Content-Security-Policy\" content=\"a &quot;b&quot; &lt;c> &amp; d\"><p>x</p>");
  // <header> is not <head>.
  EXPECT_EQ(with_policy_meta("<header></header>", "p").rfind("<meta", 0), 0u);
}

}  // namespace
}  // namespace aviary::assets
