#pragma once
// A skip that says why, and that fails instead where every test must run.
//
// Tests that need root, network namespaces, a display or a helper program
// skip with LORVEY_SKIP() << "why"; with LORVEY_REQUIRE_ALL_TESTS=1 (as
// ./test.sh sets it when it runs as root) the same line is a fatal failure
// carrying the reason, so a run cannot go green with those tests left out.
//
//   NetNs host;
//   if (!host.ok()) LORVEY_SKIP() << host.error();

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace lorvey::test {

inline bool all_tests_required() {
  const char* v = std::getenv("LORVEY_REQUIRE_ALL_TESTS");
  return v != nullptr && std::strcmp(v, "1") == 0;
}

}  // namespace lorvey::test

// Usable like GTEST_SKIP(): in a test body, SetUp or any function returning void.
#define LORVEY_SKIP()                                                                                                 \
  return ::testing::internal::AssertHelper(::lorvey::test::all_tests_required()                                       \
                                               ? ::testing::TestPartResult::kFatalFailure                             \
                                               : ::testing::TestPartResult::kSkip,                                    \
                                           __FILE__, __LINE__,                                                        \
                                           ::lorvey::test::all_tests_required()                                       \
                                               ? "Skipped, but LORVEY_REQUIRE_ALL_TESTS=1 requires every test to run" \
                                               : "") = ::testing::Message()
