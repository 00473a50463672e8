/*
 * Tests the depth guard for incoming JSON. JsonNestedDeeperThan counts brackets and braces outside
 * strings against kMaxJsonDepth, and ParseJsonLimited refuses any text the guard finds too deep. A
 * second test shows that a body at the limit can be parsed, copied and destroyed on a thread with
 * a small stack.
 */
#include "suite/core/json_limits.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

namespace {

// A connection thread's stack is 1 MiB. Plain builds prove a sixteenth of
// it is enough; the sanitizers' larger frames get the real size.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kSmallStack = 1 << 20;
#else
constexpr size_t kSmallStack = 64 << 10;
#endif

// Wraps inner in depth brackets: Nested(3, "x") gives [[[x]]].
std::string Nested(int depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(JsonLimits, CountsOnlyBracketsOutsideStrings) {
  struct Case {
    const char* what;
    std::string text;
    bool too_deep;
    bool parses;  // by ParseJsonLimited
  } cases[] = {
      {"at the limit", Nested(kMaxJsonDepth), false, true},
      {"one past the limit", Nested(kMaxJsonDepth + 1), true, false},
      {"member after a deep array", R"({"a":)" + Nested(100) + R"(,"z":1})", true, false},
      {"objects count too", std::string(65, '{'), true, false},
      {"brackets inside a string", "\"" + std::string(500, '[') + "\"", false, true},
      {"escaped quote keeps the string open", "\"\\\"" + std::string(500, '[') + "\"", false, true},
      {"escaped backslash ends the string", "\"\\\\\"" + std::string(65, '['), true, false},
      {"closers first do not go negative", std::string(100, ']') + Nested(65), true, false},
      {"unclosed and invalid", std::string(65, '['), true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonNestedDeeperThan(c.text), c.too_deep) << c.what;
    EXPECT_EQ(!ParseJsonLimited(c.text).is_discarded(), c.parses) << c.what;
  }
}

// The deepest body the limit lets through is parsed, copied and torn down
// on a small stack.
TEST(JsonLimits, DeepestAllowedBodyFitsASmallStack) {
  struct Work {
    // One object plus kMaxJsonDepth - 1 arrays reaches exactly the limit; the trailing member
    // checks that parsing continues after the deep part.
    std::string text = R"({"a":)" + Nested(kMaxJsonDepth - 1, "1") + R"(,"z":1})";
    bool parsed = false;
  } work;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kSmallStack), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* arg) -> void* {
                  auto* w = static_cast<Work*>(arg);
                  TJson doc = ParseJsonLimited(w->text);
                  TJson copy = doc;
                  w->parsed = !doc.is_discarded() && copy == doc;
                  return nullptr;
                },
                &work),
            0);
  // Joining before the read makes the thread's write to parsed visible here.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(work.parsed);
}

}  // namespace
