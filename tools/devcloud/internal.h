#pragma once

// devcloud's shared state and the handlers of its four servers. Private to tools/devcloud.

#include <httplib.h>

#include <condition_variable>
#include <deque>
#include <latch>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tools/devcloud/devcloud.h"

namespace senlo::devcloud {

// A session the authentication service granted: its public key and when it ends.
struct Session {
  std::string public_key_pem;
  std::optional<std::chrono::system_clock::time_point> expires;
};

// One series of accepted points, for the console.
struct Series {
  std::string unit;
  std::deque<std::pair<std::string, double>> points;  // Timestamp text, value; oldest first.
  size_t total = 0;
};

template <class T>
void PushBounded(std::deque<T>& records, T record, size_t bound) {
  records.push_back(std::move(record));
  while (records.size() > bound) records.pop_front();
}

struct DevCloud::Impl {
  Options options;
  platform::Clock* clock = nullptr;
  Ca ca{"devcloud root CA"};
  KeyPair intermediate, server;
  std::string instance_id, compartment_id;

  FaultBoard faults;
  httplib::Server metadata, console;
  std::unique_ptr<httplib::SSLServer> auth, ingestion;
  int metadata_port = 0, auth_port = 0, ingestion_port = 0, console_port = 0;
  std::vector<std::thread> loops;
  std::latch pools{4};  // Counted down as each server's worker pool is made.

  mutable std::mutex mu;  // Guards what follows.
  mutable std::condition_variable recorded;
  KeyPair instance;  // Replaced by SetInstanceIdentity.
  std::deque<MetadataRequest> metadata_requests;
  std::deque<FederationCall> federation_calls;
  std::map<std::string, Session, std::less<>> sessions;  // By token.
  std::deque<std::string> tokens;                        // In issue order.
  std::optional<std::chrono::seconds> token_lifetime;
  std::deque<IngestionPost> posts;
  size_t posts_total = 0, accepted = 0, refused = 0, faulted = 0, points_total = 0;
  size_t metadata_total = 0, federation_total = 0;
  std::string last_refusal;
  nlohmann::json dimensions = nlohmann::json::object();
  std::map<std::string, Series, std::less<>> series;

  void Log(const std::string& line) const {
    if (options.log) options.log(line);
  }
  // Answers the fault the request meets, if any; true when that answer replaces the service's.
  bool ApplyFault(Service service, const httplib::Request& req, httplib::Response& res);

  // Keeps the points of an accepted body for the console. Needs `mu`.
  void Keep(const nlohmann::json& body);
  static constexpr size_t kMaxSeries = 64;  // Metric names kept; points of others are only counted.

  void AddMetadataRoutes();
  void AddAuthRoutes();
  void AddIngestionRoutes();
  void AddConsoleRoutes();
  std::string InstanceDocument() const;
  KeyPair Instance() const;
  std::string StateJson() const;
  std::string RegionInfoJson() const;
};

// The HTML of the console's page.
extern const char kConsolePage[];

// A JSON error body as the cloud's services answer: {"code": ..., "message": ...}.
void AnswerError(httplib::Response& res, int status, std::string_view code, std::string_view message);

// True when `value` is an RFC 3339 time text.
bool IsRfc3339(const nlohmann::json& value);

// The time of an HTTP date (RFC 7231 IMF-fixdate); nothing when `text` is not one.
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(const std::string& text);

}  // namespace senlo::devcloud
