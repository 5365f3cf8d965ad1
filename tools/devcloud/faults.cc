/*
 * Turns control parameters into faults and holds the faults each service currently injects.
 * FaultBoard keeps a slot per service with a queue of faults, a generation counter and a count of
 * held requests, all under one mutex and one condition variable. Take consumes the front fault for
 * a matching path; Set, SetSequence and Clear replace the queue and bump the generation, which
 * releases every request waiting in WaitWhileHeld; and Stop ends waits and sleeps for good.
 * ResetConnection finds a request's socket by its two ports and resets it.
 */
#include "tools/devcloud/faults.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>

namespace senlo::devcloud {
namespace {

// The whole text must be an int: "12x", "" and "1e3" give nullopt, while "-5" parses and is left
// to the caller's range check.
std::optional<int> Number(const std::map<std::string, std::string, std::less<>>& params, std::string_view key) {
  const auto it = params.find(key);
  if (it == params.end()) return std::nullopt;
  int value = 0;
  const auto [end, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), value);
  if (ec != std::errc() || end != it->second.data() + it->second.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string_view ServiceName(Service service) {
  switch (service) {
    case Service::kMetadata:
      return "metadata";
    case Service::kAuth:
      return "auth";
    case Service::kIngestion:
      return "ingestion";
  }
  return "?";
}

// An exact, case-sensitive match against the three names, so "Auth" gives nullopt.
std::optional<Service> ServiceNamed(std::string_view name) {
  for (Service s : {Service::kMetadata, Service::kAuth, Service::kIngestion}) {
    if (ServiceName(s) == name) return s;
  }
  return std::nullopt;
}

// Parameters other than kind, status, delay_ms, count, path and body, such as service, are
// ignored. kind=status&status=503&count=2 gives a 503 fault for the next two requests, kind=answer
// without a status answers 200, and a missing count keeps the Fault's own count.
Result<Fault> ParseFault(const std::map<std::string, std::string, std::less<>>& params) {
  static const std::map<std::string, FaultKind, std::less<>> kKinds = {
      {"status", FaultKind::kStatus}, {"notjson", FaultKind::kNotJson}, {"reset", FaultKind::kReset},
      {"hang", FaultKind::kHang},     {"slow", FaultKind::kSlow},       {"hold", FaultKind::kHold},
      {"answer", FaultKind::kAnswer}};
  const auto kind = params.find("kind");
  if (kind == params.end()) return Fail("kind is missing (status, notjson, reset, hang, slow, hold or answer)");
  const auto known = kKinds.find(kind->second);
  if (known == kKinds.end()) return Fail("unknown kind; use status, notjson, reset, hang, slow, hold or answer");
  Fault fault{.kind = known->second};
  if (fault.kind == FaultKind::kAnswer) fault.status = 200;
  if (params.contains("status")) {
    // An answer may be a success; an injected status is a failure or a redirect.
    const int lowest = fault.kind == FaultKind::kAnswer ? 200 : 300;
    const std::optional<int> status = Number(params, "status");
    if (!status || *status < lowest || *status > 599) {
      return Fail("status must be a number from " + std::to_string(lowest) + " to 599");
    }
    fault.status = *status;
  }
  if (params.contains("delay_ms")) {
    const std::optional<int> delay = Number(params, "delay_ms");
    // 600000 ms is ten minutes.
    if (!delay || *delay < 0 || *delay > 600000) return Fail("delay_ms must be a number from 0 to 600000");
    fault.delay = std::chrono::milliseconds(*delay);
  }
  if (params.contains("count")) {
    const std::optional<int> count = Number(params, "count");
    if (!count || *count < 1) return Fail("count must be a positive number (leave it out: until cleared)");
    fault.count = *count;
  }
  if (const auto path = params.find("path"); path != params.end()) fault.path_prefix = path->second;
  if (const auto body = params.find("body"); body != params.end()) fault.body = body->second;
  return fault;
}

// A 503 fault with count 2 and path prefix "/x" reads "status 503, next 2 requests, paths /x*".
std::string Describe(const Fault& fault) {
  std::string text;
  switch (fault.kind) {
    case FaultKind::kStatus:
      text = "status " + std::to_string(fault.status);
      break;
    case FaultKind::kNotJson:
      text = "not JSON";
      break;
    case FaultKind::kReset:
      text = "connection reset";
      break;
    case FaultKind::kHang:
      text = "no answer";
      break;
    case FaultKind::kSlow:
      text = "answers after " + std::to_string(fault.delay.count()) + " ms";
      break;
    case FaultKind::kHold:
      text = "answers once cleared";
      break;
    case FaultKind::kAnswer:
      text = "answers status " + std::to_string(fault.status) + " with a body of " + std::to_string(fault.body.size()) +
             " bytes";
      break;
  }
  text += fault.count < 0 ? ", until cleared" : ", next " + std::to_string(fault.count) + " requests";
  if (!fault.path_prefix.empty()) text += ", paths " + fault.path_prefix + "*";
  return text;
}

void FaultBoard::Set(Service service, Fault fault) { SetSequence(service, {std::move(fault)}); }

// Replaces the queue rather than appending to it; the generation bump and notify release requests
// held under the old setting.
void FaultBoard::SetSequence(Service service, std::vector<Fault> faults) {
  std::lock_guard lock(mu_);
  Slot& slot = slots_[service];
  slot.faults.assign(std::make_move_iterator(faults.begin()), std::make_move_iterator(faults.end()));
  ++slot.generation;
  changed_.notify_all();
}

void FaultBoard::Clear(Service service) {
  std::lock_guard lock(mu_);
  Slot& slot = slots_[service];
  slot.faults.clear();
  ++slot.generation;
  changed_.notify_all();
}

// Only the front fault is considered: a path outside its prefix gets nullopt even if a later fault
// would match, and an empty prefix matches every path. The caller gets the fault as it was before
// the decrement. With count 2, the first Take leaves 1 and the second pops the fault; a negative
// count is never decremented.
std::optional<Fault> FaultBoard::Take(Service service, std::string_view path) {
  std::lock_guard lock(mu_);
  Slot& slot = slots_[service];
  if (slot.faults.empty() || !path.starts_with(slot.faults.front().path_prefix)) return std::nullopt;
  Fault taken = slot.faults.front();
  if (Fault& first = slot.faults.front(); first.count > 0 && --first.count == 0) {
    slot.faults.pop_front();
    // A fault that ran out still holds its hung requests: only a new setting or Clear lets them go.
  }
  return taken;
}

unsigned FaultBoard::Generation(Service service) const {
  std::lock_guard lock(mu_);
  const auto it = slots_.find(service);
  return it == slots_.end() ? 0 : it->second.generation;
}

// held is raised and announced so that WaitForHeld sees this request; the wait ends on Stop or on
// any change of generation, and held is then lowered again.
void FaultBoard::WaitWhileHeld(Service service, unsigned generation) {
  std::unique_lock lock(mu_);
  Slot& slot = slots_[service];  // Map nodes stay put: the reference outlives other insertions.
  ++slot.held;
  changed_.notify_all();
  changed_.wait(lock, [&] { return stopped_ || slot.generation != generation; });
  --slot.held;
  changed_.notify_all();
}

// Returns the held count at wake-up, which may be below count after a timeout.
size_t FaultBoard::WaitForHeld(Service service, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  Slot& slot = slots_[service];
  changed_.wait_for(lock, timeout, [&] { return slot.held >= count; });
  return slot.held;
}

// Ends early only on Stop; a Clear does not cut a sleep short.
void FaultBoard::Sleep(std::chrono::milliseconds delay) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, delay, [&] { return stopped_; });
}

// Gives "" when the service has no faults, otherwise the front fault plus how many follow, e.g.
// "...; then 2 more".
std::string FaultBoard::Describe(Service service) const {
  std::lock_guard lock(mu_);
  const auto it = slots_.find(service);
  if (it == slots_.end() || it->second.faults.empty()) return "";
  std::string text = devcloud::Describe(it->second.faults.front());
  if (const size_t more = it->second.faults.size() - 1; more > 0) text += "; then " + std::to_string(more) + " more";
  return text;
}

// stopped_ is never reset, so after Stop every later hold and sleep returns at once.
void FaultBoard::Stop() {
  std::lock_guard lock(mu_);
  stopped_ = true;
  changed_.notify_all();
}

namespace {

// Ports are stored in network byte order; a family other than IPv4 or IPv6 gives -1, which matches
// no port.
int Port(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// The descriptor of the connection between the two ports, or -1.
int ConnectionFd(int local_port, int remote_port) {
  // Scans this process's open descriptors. Entries such as "." parse as 0 and are skipped along
  // with the standard streams, and descriptors that are not connected sockets fail getsockname or
  // getpeername. The first socket whose local and remote ports both match is taken.
  DIR* fds = ::opendir("/proc/self/fd");
  if (fds == nullptr) return -1;
  int found = -1;
  while (const dirent* entry = ::readdir(fds)) {
    const int fd = std::atoi(entry->d_name);
    sockaddr_storage ours{}, theirs{};
    socklen_t ours_len = sizeof ours, theirs_len = sizeof theirs;
    if (fd <= 2 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ours_len) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirs_len) != 0) {
      continue;
    }
    if (Port(ours) == local_port && Port(theirs) == remote_port) {
      found = fd;
      break;
    }
  }
  ::closedir(fds);
  return found;
}

}  // namespace

void ResetConnection(int local_port, int remote_port) {
  const int fd = ConnectionFd(local_port, remote_port);
  // Nothing happens when no descriptor matches, for example once the connection has already
  // closed.
  if (fd < 0) return;
  // Disconnecting (connect to AF_UNSPEC) sends the peer a reset at once, even while a child
  // process that inherited the descriptor holds the connection open, where a close would not.
  // dup2 then retires the connection while keeping the descriptor number valid for the server,
  // whose later writes fail.
  sockaddr unspecified{};
  unspecified.sa_family = AF_UNSPEC;
  (void)::connect(fd, &unspecified, sizeof unspecified);
  const int stand_in = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (stand_in < 0) return;
  ::dup2(stand_in, fd);
  ::close(stand_in);
}

}  // namespace senlo::devcloud
