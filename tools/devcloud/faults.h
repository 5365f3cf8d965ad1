#pragma once

// Faults that devcloud's services can be told to show, and the board that hands them out.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace senlo::devcloud {

enum class Service { kMetadata, kAuth, kIngestion };
std::string_view ServiceName(Service service);
std::optional<Service> ServiceNamed(std::string_view name);

enum class FaultKind {
  kStatus,   // Answer `status` (a 3xx points back at the same address) with an error body.
  kNotJson,  // Answer 200 with a body that is not JSON.
  kReset,    // Reset the connection instead of answering.
  kHang,     // Never answer (until the fault is cleared; then the connection is reset).
  kSlow,     // Wait `delay`, then answer as usual.
  kHold,     // Hold the request until the fault is cleared or replaced, then answer as usual.
  kAnswer,   // Answer `status` with `body` and `headers` in the service's place.
};

struct Fault {
  FaultKind kind = FaultKind::kStatus;
  int status = 503;
  std::chrono::milliseconds delay{0};
  int count = -1;           // Requests it applies to; -1: until cleared.
  std::string path_prefix;  // Only requests whose path starts with it; empty: all.
  // kAnswer: the body, its type, and headers set over the service's own (an empty value
  // removes the service's header of that name).
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
};

// The fault of the control endpoint's parameters: kind (status, notjson, reset, hang, slow, hold,
// answer), status, delay_ms, count, path, body. Says what is wrong with them otherwise.
Result<Fault> ParseFault(const std::map<std::string, std::string, std::less<>>& params);
std::string Describe(const Fault& fault);

// The faults of each service: a sequence, each fault for its count, the last until cleared when
// its count is -1. Thread-safe.
class FaultBoard {
 public:
  void Set(Service service, Fault fault);
  void SetSequence(Service service, std::vector<Fault> faults);
  void Clear(Service service);
  // The fault a request of `path` to `service` meets, counting it down; nothing when none.
  std::optional<Fault> Take(Service service, std::string_view path);
  // Blocks while `service` shows the fault that `generation` names and the board runs.
  void WaitWhileHeld(Service service, unsigned generation);
  // Waits until `count` requests of `service` are held or `timeout` passed; how many are.
  size_t WaitForHeld(Service service, size_t count, std::chrono::milliseconds timeout);
  // Waits `delay` unless the board stops first.
  void Sleep(std::chrono::milliseconds delay);
  unsigned Generation(Service service) const;
  std::string Describe(Service service) const;
  // Lets every held request go, for good.
  void Stop();

 private:
  struct Slot {
    std::deque<Fault> faults;  // The first applies; it goes when its count runs out.
    unsigned generation = 0;   // Moves on whenever the faults are replaced or cleared.
    size_t held = 0;           // Requests waiting in WaitWhileHeld.
  };
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::map<Service, Slot> slots_;
  bool stopped_ = false;
};

// Resets this process's TCP connection between the two ports (ours, the peer's) at once, so the
// peer sees a reset instead of an answer; the server's later writes to it fail.
void ResetConnection(int local_port, int remote_port);

}  // namespace senlo::devcloud
