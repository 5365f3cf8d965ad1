#pragma once

// A dispatcher that answers from a script and records what it was asked.

#include <algorithm>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/common/http/http.h"

namespace senlo::instancemetadata {

class FakeDispatcher final : public common::HTTPRequestDispatcher {
 public:
  struct Seen {
    std::string url;
    std::vector<std::string> authorization;
  };

  // Queues an answer: a status with a body, or a transport error when `status` is 0.
  void Answer(int status, std::string body = {}) {
    std::lock_guard lock(mu_);
    answers_.push_back({status, std::move(body)});
  }

  // Answers every request whose URL ends with `suffix` with `status` and `body`, before the queue.
  void Route(std::string suffix, int status, std::string body) {
    std::lock_guard lock(mu_);
    routes_.push_back({std::move(suffix), {status, std::move(body)}});
  }

  Result<common::HttpResponse> Do(common::HttpRequest& request) override {
    std::lock_guard lock(mu_);
    const auto* values = request.header.Values("Authorization");
    const std::string url = request.url.String();
    seen_.push_back({url, values ? *values : std::vector<std::string>{}});
    std::pair<int, std::string> answer;
    if (auto route =
            std::find_if(routes_.begin(), routes_.end(), [&](const auto& r) { return url.ends_with(r.first); });
        route != routes_.end()) {
      answer = route->second;
    } else {
      if (answers_.empty()) return Fail("connection refused");
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
    auto [status, body] = std::move(answer);
    if (status == 0) return Fail("connection reset by peer");
    common::HttpResponse response;
    response.status_code = status;
    response.status = std::to_string(status) + (status == 200 ? " OK" : " Not Found");
    response.body = common::HttpBody::FromBytes(std::move(body));
    return response;
  }

  std::vector<Seen> Requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::pair<int, std::string>> answers_;
  std::vector<std::pair<std::string, std::pair<int, std::string>>> routes_;
  std::vector<Seen> seen_;
};

}  // namespace senlo::instancemetadata
