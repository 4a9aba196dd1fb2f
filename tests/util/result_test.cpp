/*
 * Checks the type that holds either a value or an error, using one small helper that returns both
 * forms and results built in place. The tests move from reading a result, through fallbacks and
 * moving the value out, to the form that carries no value.
 */
#include "util/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace aviary {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return err(std::to_string(n) + " is odd");
  return n / 2;
}

TEST(Result, HoldsAValueOrAnError) {
  const auto good = half(8);
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(static_cast<bool>(good));
  EXPECT_EQ(good.value(), 4);
  EXPECT_EQ(*good, 4);

  const auto bad = half(3);
  EXPECT_FALSE(bad.ok());
  EXPECT_FALSE(static_cast<bool>(bad));
  EXPECT_EQ(bad.error(), "3 is odd");
}

TEST(Result, ValueOrFallsBackOnlyOnError) {
  EXPECT_EQ(half(8).value_or(-1), 4);
  EXPECT_EQ(half(3).value_or(-1), -1);
  const Result<std::string> text = err("no");
  EXPECT_EQ(text.value_or("fallback"), "fallback");
}

TEST(Result, ValueCanBeChangedAndMovedOut) {
  Result<std::string> r = std::string("abc");
  r->append("d");
  EXPECT_EQ(r->size(), 4u);
  (*r) += "e";
  EXPECT_EQ(*r, "abcde");

  Result<std::unique_ptr<int>> owned = std::make_unique<int>(5);
  // value() is called on an rvalue because unique_ptr cannot be copied: ownership passes to taken,
  // and owned is not read again.
  const std::unique_ptr<int> taken = std::move(owned).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 5);
}

TEST(Result, VoidIsSuccessUntilGivenAnError) {
  const Result<void> fine;
  EXPECT_TRUE(fine.ok());
  EXPECT_TRUE(static_cast<bool>(fine));

  const Result<void> failed = err("disk full");
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "disk full");

  const Result<void> empty_text = err("");  // failure does not depend on the text
  // An empty message must still count as failure.
  EXPECT_FALSE(empty_text.ok());
}

}  // namespace
}  // namespace aviary
