#pragma once
// Helpers for tests that compare the scripts the bridge evaluates in pages.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bridge/invocation.hpp"

namespace quarnel::bridge::testing {

// Compares long texts without printing them whole: on a mismatch, the sizes
// and some context around the first difference.
inline ::testing::AssertionResult same_text(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at]) ++at;
  const std::size_t from = at < 40 ? 0 : at - 40;
  return ::testing::AssertionFailure()
         << "sizes " << actual.size() << " and " << expected.size() << ", first difference at " << at
         << ":\n  actual   ..." << actual.substr(from, 80) << "\n  expected ..." << expected.substr(from, 80);
}

// The statement that runs a page callback.
inline std::string run_callback(CallbackId id, std::string_view value) {
  return "window.__BRIDGE_INTERNALS__.runCallback(" + std::to_string(id) + ", " + std::string(value) + ")";
}

}  // namespace quarnel::bridge::testing
