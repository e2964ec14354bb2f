#pragma once
#include <gtest/gtest.h>

#include <string_view>

#include "json/json.h"

namespace tavrik::test {

// The parsed text; a failed expectation (and null) when it does not parse.
inline json::Value parse_json(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text << ": " << v.error();
  return v ? *v : json::Value();
}

}  // namespace tavrik::test
