/*
 * Gives the update tests package names, the raw bytes of a fixture file and a base64 form of
 * bytes.
 */
#pragma once

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "util/files.h"

namespace aviary::update::testing {

inline const std::string kNewPackage = "brimwick-aviary-1.0.1-linux-x86_64.tar.gz";
inline const std::string kOldPackage = "brimwick-aviary-0.9.0-linux-x86_64.tar.gz";

// A file of tests/fixtures/update (made by tests/update/make_fixtures.sh).
inline std::string fixture(const std::string& name) {
  auto bytes = files::read_all(std::string(AVIARY_FIXTURES) + "/update/" + name);
  EXPECT_TRUE(bytes.ok()) << name;
  // The EXPECT above records a failure without ending the test, so an unreadable file carries on
  // as an empty string.
  return bytes ? *bytes : std::string();
}

inline std::string base64(const std::string& bytes) {
  // The macro counts the ending NUL: 3 bytes ask for 5 characters here, and 4 remain after the
  // resize.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace aviary::update::testing
