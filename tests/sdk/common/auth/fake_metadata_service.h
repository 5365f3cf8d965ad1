#pragma once

// A plain-HTTP metadata service on 127.0.0.1 (port 0) with the four addresses of
// instance-principal authentication under /vym/v2. Each path answers what the test set last,
// 404 until then, unless a fault is pending or the path is held; it counts its requests. The last Authorization
// header is kept.
//
//   FakeMetadataService service;
//   service.Answer(FakeMetadataService::kRegion, 200, "ald");
//   env.Set("KIV_METADATA_BASE_URL", service.BaseUrl());

#include <memory>
#include <string>
#include <string_view>

namespace senlo::common::testing {

class FakeMetadataService {
 public:
  static constexpr std::string_view kRegion = "/instance/region";
  static constexpr std::string_view kCertificate = "/identity/cert.pem";
  static constexpr std::string_view kKey = "/identity/key.pem";
  static constexpr std::string_view kIntermediate = "/identity/intermediate.pem";

  FakeMetadataService();
  ~FakeMetadataService();
  FakeMetadataService(const FakeMetadataService&) = delete;
  FakeMetadataService& operator=(const FakeMetadataService&) = delete;

  // "127.0.0.1:<port>".
  std::string Host() const;
  // "http://127.0.0.1:<port>/vym/v2".
  std::string BaseUrl() const;
  // `path` is one of the four above.
  void Answer(std::string_view path, int status, std::string body);
  // The next `count` requests of `path` answer `status` with the body "injected fault".
  void FailNext(std::string_view path, int count, int status);
  // Requests of `path` are accepted and left unanswered until Release() (or the service ends).
  void Hold(std::string_view path);
  void Release();
  int Requests(std::string_view path) const;
  std::string LastAuthorization() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace senlo::common::testing
