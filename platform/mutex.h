#pragma once

// std::mutex and std::shared_mutex with thread-safety annotations, their scoped locks, and a
// condition variable that waits on the annotated mutex.

#include <condition_variable>
#include <mutex>
#include <shared_mutex>
#include <stop_token>
#include <utility>

#include "platform/thread_annotations.h"

namespace senlo::platform {

class SENLO_CAPABILITY("mutex") Mutex {
 public:
  void Lock() SENLO_ACQUIRE() { mu_.lock(); }
  void Unlock() SENLO_RELEASE() { mu_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

class SENLO_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) SENLO_ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() SENLO_RELEASE() { mu_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

class SENLO_CAPABILITY("mutex") SharedMutex {
 public:
  void Lock() SENLO_ACQUIRE() { mu_.lock(); }
  void Unlock() SENLO_RELEASE() { mu_.unlock(); }
  void LockShared() SENLO_ACQUIRE_SHARED() { mu_.lock_shared(); }
  void UnlockShared() SENLO_RELEASE_SHARED() { mu_.unlock_shared(); }

 private:
  std::shared_mutex mu_;
};

class SENLO_SCOPED_CAPABILITY WriterLock {
 public:
  explicit WriterLock(SharedMutex& mu) SENLO_ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~WriterLock() SENLO_RELEASE() { mu_.Unlock(); }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;

 private:
  SharedMutex& mu_;
};

class SENLO_SCOPED_CAPABILITY ReaderLock {
 public:
  explicit ReaderLock(SharedMutex& mu) SENLO_ACQUIRE_SHARED(mu) : mu_(mu) { mu_.LockShared(); }
  ~ReaderLock() SENLO_RELEASE() { mu_.UnlockShared(); }
  ReaderLock(const ReaderLock&) = delete;
  ReaderLock& operator=(const ReaderLock&) = delete;

 private:
  SharedMutex& mu_;
};

// Waits take the Mutex the caller holds, and callers re-check their condition in a loop in their
// own body, so every guarded read stays visible to the analysis:
//   while (!ready_) ready_cv_.Wait(mu_);
class CondVar {
 public:
  // Releases `mu` while blocked and holds it again on return, also after a spurious wake-up.
  void Wait(Mutex& mu) SENLO_REQUIRES(mu) {
    std::unique_lock<std::mutex> native(mu.mu_, std::adopt_lock);
    cv_.wait(native);
    native.release();
  }
  // As Wait; returns at once, or as soon as, `stop` is requested.
  void Wait(Mutex& mu, const std::stop_token& stop) SENLO_REQUIRES(mu) {
    std::unique_lock<std::mutex> native(mu.mu_, std::adopt_lock);
    bool woken = false;
    cv_.wait(native, stop, [&woken] { return std::exchange(woken, true); });
    native.release();
  }
  void NotifyOne() { cv_.notify_one(); }
  void NotifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable_any cv_;
};

}  // namespace senlo::platform
