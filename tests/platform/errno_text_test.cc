/*
 * Checks that ErrnoText gives lower-case system error texts and "errno N" for numbers with no
 * text, negatives included, and that threads calling it at once each get the text for their own
 * number.
 */
#include "platform/errno_text.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace senlo::platform {
namespace {

TEST(ErrnoTextTest, SpellsSystemErrorsInLowerCase) {
  struct Case {
    int error;
    std::string text;
  };
  const Case cases[] = {
      {ENOENT, "no such file or directory"},
      {EACCES, "permission denied"},
      {ECONNRESET, "connection reset by peer"},
      {EPIPE, "broken pipe"},
      {EISDIR, "is a directory"},
      {99999, "errno 99999"},
      {-3, "errno -3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(ErrnoText(c.error), c.text);
  }
}

TEST(ErrnoTextTest, ThreadsCallingAtOnceEachGetTheirOwnText) {
  // Unknown numbers are where strerror formats into a buffer: each thread must see its own number.
  std::vector<std::thread> threads;
  // One counter per thread, and each thread writes only its own slot, so the vector needs no lock.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &mismatches] {
      // Each thread asks for its own number, 90000 to 90003, and also for ENOENT, so numbered and
      // fixed texts are produced at the same time.
      const int error = 90000 + t;
      const std::string want = "errno " + std::to_string(error);
      for (int i = 0; i < 20000; ++i) {
        if (ErrnoText(error) != want || ErrnoText(ENOENT) != "no such file or directory") ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace senlo::platform
