/*
 * Supplies the process-wide seeded pseudo-random source, and a getrandom loop for secure bytes.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <random>
#include <string>

#include "platform/errno_text.h"
#include "platform/mutex.h"

namespace senlo::platform {
namespace {

class SeededRandom final : public Random {
 public:
  // Seeded once with a single std::random_device value.
  SeededRandom() : engine_(std::random_device{}()) {}
  int64_t Int63n(int64_t n) override {
    // The lock lets all threads share one engine; distributions are made per call and keep no
    // state between draws. For n = 1 the result is always 0.
    MutexLock lock(mu_);
    return std::uniform_int_distribution<int64_t>(0, n - 1)(engine_);
  }
  double Float64() override {
    MutexLock lock(mu_);
    return std::uniform_real_distribution<double>(0.0, 1.0)(engine_);
  }

 private:
  Mutex mu_;
  std::mt19937_64 engine_ SENLO_GUARDED_BY(mu_);
};

}  // namespace

Random& RealRandom() {
  // Allocated and never deleted, so it stays usable while static destructors run.
  static Random* const random = new SeededRandom();
  return *random;
}

Result<void> SecureRandomBytes(std::span<uint8_t> out) {
  size_t filled = 0;
  while (filled < out.size()) {
    // getrandom may fill fewer bytes than asked or be interrupted by a signal, so the loop resumes
    // where it stopped until the span is full; an empty span returns at once.
    ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(std::string("reading random bytes: ") + ErrnoText(errno));
    }
    filled += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace senlo::platform
