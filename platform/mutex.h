#pragma once

// std::mutex and std::shared_mutex with thread-safety annotations, and their scoped locks.

#include <condition_variable>
#include <mutex>
#include <shared_mutex>

#include "platform/thread_annotations.h"

namespace senlo::platform {

class SENLO_CAPABILITY("mutex") Mutex {
 public:
  void Lock() SENLO_ACQUIRE() { mu_.lock(); }
  void Unlock() SENLO_RELEASE() { mu_.unlock(); }
  // For condition variables, which need the underlying mutex.
  std::mutex& Native() { return mu_; }

 private:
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

}  // namespace senlo::platform
