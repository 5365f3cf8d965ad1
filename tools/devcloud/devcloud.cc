/*
 * Starts and runs the loopback cloud. Start fills one Impl with identities, TLS servers and
 * routes, then binds the console, then the three services, then starts one listening thread per
 * server and waits for each server's thread pool. The public methods are thin: they forward to
 * Impl or its FaultBoard, or copy the kept records under Impl's mutex mu, and
 * WaitForFederationCalls and WaitForPosts block on the condition variable recorded until a total
 * reaches a count. ApplyFault is where a service request meets its fault. The destructor stops the
 * fault board before stopping the servers, so threads held by faults can return.
 */
#include "tools/devcloud/devcloud.h"

#include <signal.h>

#include <fstream>
#include <latch>
#include <regex>

#include "platform/platform.h"
#include "platform/ssl_handles.h"
#include "tools/devcloud/internal.h"

namespace senlo::devcloud {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Gives an injected error status its error code; a status not listed, such as 502 or 418, gets
// "InjectedFault".
std::string_view ErrorCode(int status) {
  switch (status) {
    case 400:
      return "InvalidParameter";
    case 401:
      return "NotAuthenticated";
    case 404:
      return "NotAuthorizedOrNotFound";
    case 429:
      return "TooManyRequests";
    case 500:
      return "InternalServerError";
    case 503:
      return "ServiceUnavailable";
    default:
      return "InjectedFault";
  }
}

void Prepare(httplib::Server& server, size_t threads, std::latch& pools) {
  // Requests held by a fault keep their threads; the pool leaves room for the others. The pool
  // is made once the server's loop runs; Start waits for it, so that a started cloud has all
  // its threads (tests count a process's threads).
  server.new_task_queue = [threads, &pools] {
    auto* pool = new httplib::ThreadPool(threads);
    pools.count_down();
    return pool;
  };
  // Request bodies above 8 << 20 = 8388608 bytes are refused by the server.
  server.set_payload_max_length(8 << 20);
  // An exception from any handler becomes the same JSON error shape the services use, with status
  // 500.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, const std::exception_ptr&) {
    AnswerError(res, 500, "InternalServerError", "devcloud could not handle this request");
  });
}

// Port 0 asks for any free port, and bind_to_any_port returns that port or a negative value; a
// fixed port yields itself when bound and -1 otherwise, so bound <= 0 covers failure in both
// branches.
Result<int> Bind(httplib::Server& server, int port, std::string_view what) {
  const int bound =
      port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound <= 0) return Fail("cannot listen on 127.0.0.1:" + std::to_string(port) + " for the " + std::string(what));
  return bound;
}

// Both PEMs are parsed from memory; Start checks is_valid on the result before using it.
std::unique_ptr<httplib::SSLServer> TlsServer(const KeyPair& identity) {
  platform::Bio cert_bio(BIO_new_mem_buf(identity.cert_pem.data(), static_cast<int>(identity.cert_pem.size())));
  platform::Bio key_bio(BIO_new_mem_buf(identity.key_pem.data(), static_cast<int>(identity.key_pem.size())));
  platform::X509Cert cert(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  platform::EvpPkey key(PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  return std::make_unique<httplib::SSLServer>(cert.get(), key.get());
}

// The text goes to "<path>.tmp" and is then renamed over path, so a reader sees either the old
// file or the whole new one; the stream closes at the end of the inner scope, before the rename. A
// failed write leaves path untouched.
Result<void> WriteAtomically(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << text;
    if (!out.flush()) return Fail("cannot write " + temporary.string());
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) return Fail("cannot write " + path.string() + ": " + ec.message());
  return {};
}

}  // namespace

// Error answers share the body {"code": ..., "message": ...}; an injected 503 gives
// {"code":"ServiceUnavailable","message":"injected fault"}.
void AnswerError(httplib::Response& res, int status, std::string_view code, std::string_view message) {
  res.status = status;
  res.set_content(json{{"code", code}, {"message", message}}.dump(), "application/json");
}

// True only for a JSON string of the whole form date, "T", time, an optional 1 to 9 fractional
// digits, then "Z" or a ±hh:mm offset; a lower-case "t" or "z", a space instead of "T", or a JSON
// number is refused. The regex is compiled once.
bool IsRfc3339(const json& value) {
  static const std::regex kTime(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?(Z|[+-]\d{2}:\d{2}))");
  return value.is_string() && std::regex_match(value.get<std::string>(), kTime);
}

// Returns true when res already holds the answer or the connection was dropped, false when the
// request should be answered as usual, possibly after a delay or a hold. The generation is read
// before Take, so a Set or Clear arriving between Take and WaitWhileHeld still counts as a change
// and releases this request.
bool DevCloud::Impl::ApplyFault(Service service, const httplib::Request& req, httplib::Response& res) {
  const unsigned generation = faults.Generation(service);
  const std::optional<Fault> fault = faults.Take(service, req.path);
  if (!fault) return false;
  Log(std::string(ServiceName(service)) + ": " + req.method + " " + req.path + ": injected " + Describe(*fault));
  switch (fault->kind) {
    case FaultKind::kSlow:
      faults.Sleep(fault->delay);
      return false;
    case FaultKind::kStatus:
      if (fault->status < 400) {
        res.status = fault->status;
        const std::string scheme = service == Service::kMetadata ? "http://" : "https://";
        res.set_header("Location", scheme + req.get_header_value("Host") + req.target);
      } else {
        AnswerError(res, fault->status, ErrorCode(fault->status), "injected fault");
      }
      return true;
    case FaultKind::kNotJson:
      res.status = 200;
      res.set_content("<html><body>this is not JSON</body></html>", "text/html");
      return true;
    case FaultKind::kAnswer:
      res.status = fault->status;
      // A header given with an empty value removes that header from the answer; any other value
      // replaces earlier values of that name.
      for (const auto& [name, value] : fault->headers) {
        res.headers.erase(name);
        if (!value.empty()) res.set_header(name, value);
      }
      res.set_content(fault->body, fault->content_type);
      return true;
    // Hold lets the request be answered normally once the service's faults are set again, cleared
    // or the board stops; hang waits the same way but then drops the connection, so the client
    // never gets an answer.
    case FaultKind::kHold:
      faults.WaitWhileHeld(service, generation);
      return false;
    case FaultKind::kHang:
      faults.WaitWhileHeld(service, generation);
      [[fallthrough]];
    case FaultKind::kReset:
      ResetConnection(req.local_port, req.remote_port);
      res.status = 0;  // Nothing reached the peer.
      return true;
  }
  // Reached only for a kind outside the switch, in which case the request is answered as usual.
  return false;
}

// The realm domain component is "localhost:" plus the ingestion port; regionKey and
// regionIdentifier come from the options.
std::string DevCloud::Impl::RegionInfoJson() const {
  return json{{"realmKey", "qe77"},
              {"realmDomainComponent", "localhost:" + std::to_string(ingestion_port)},
              {"regionKey", options.region_key},
              {"regionIdentifier", options.region}}
      .dump();
}

DevCloud::DevCloud(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<DevCloud>> DevCloud::Start(Options options) {
  // A peer that resets a connection must not end the process through a write.
  ::signal(SIGPIPE, SIG_IGN);
  // The Impl is fully built here and handed to a DevCloud only at the end; any early Fail destroys
  // it before a loop thread exists, so nothing needs joining.
  auto impl = std::make_unique<Impl>();
  Impl& c = *impl;
  c.options = std::move(options);
  c.clock = c.options.clock != nullptr ? c.options.clock : &platform::Platform::Process().clock;
  c.token_lifetime = c.options.token_lifetime;
  c.instance_id = "kivid1.instance.qe1." + c.options.region_key + ".devcloud";
  c.compartment_id = "kivid1.compartment.qe1..devcloud";
  // The CA's identity signs the intermediate, itself a CA, and the intermediate signs the instance
  // certificate, whose subject carries the tenancy, instance and compartment ids; both keys use
  // rsa_bits.
  c.intermediate = MakeCertificate(
      {.subject = {{"CN", "devcloud intermediate CA"}}, .rsa_bits = c.options.rsa_bits, .ca = true}, &c.ca.Identity());
  c.instance = MakeCertificate(
      {.subject = InstanceSubject(c.options.tenancy, c.instance_id, c.compartment_id), .rsa_bits = c.options.rsa_bits},
      &c.intermediate);
  const std::string telemetry_host = "telemetry." + c.options.region + ".kiv.localhost";
  const std::string auth_host = "auth." + c.options.region + ".localhost";
  c.server = c.ca.Issue("devcloud", {telemetry_host, auth_host, "localhost"}, {"127.0.0.1"});
  c.auth = TlsServer(c.server);
  c.ingestion = TlsServer(c.server);
  if (!c.auth->is_valid() || !c.ingestion->is_valid()) return Fail("cannot set up TLS for the services");
  // Each of the four servers gets its pool factory, payload limit and exception handler before any
  // route is added or port bound.
  for (httplib::Server* server : {&c.metadata, &c.console, static_cast<httplib::Server*>(c.auth.get()),
                                  static_cast<httplib::Server*>(c.ingestion.get())}) {
    Prepare(*server, c.options.server_threads, c.pools);
  }
  c.AddMetadataRoutes();
  c.AddAuthRoutes();
  c.AddIngestionRoutes();
  c.AddConsoleRoutes();

  // The console binds first so that it stays reachable while before_services runs and may move the
  // services elsewhere before they bind; a failure in either step returns its error.
  Result<int> console = Bind(c.console, c.options.console_port, "console");
  if (!console) return Fail(console.error());
  c.console_port = *console;
  if (c.options.before_services) {
    if (Result<void> done = c.options.before_services(); !done) return Fail(done.error());
  }
  for (auto [server, port, wanted, what] :
       {std::tuple{&c.metadata, &c.metadata_port, c.options.metadata_port, "metadata service"},
        std::tuple{static_cast<httplib::Server*>(c.auth.get()), &c.auth_port, c.options.auth_port, "auth service"},
        std::tuple{static_cast<httplib::Server*>(c.ingestion.get()), &c.ingestion_port, c.options.ingestion_port,
                   "ingestion service"}}) {
    // Each service binds its wanted port, 0 meaning any, and the port actually bound is stored for
    // the accessors and URLs.
    Result<int> bound = Bind(*server, wanted, what);
    if (!bound) return Fail(bound.error());
    *port = *bound;
  }
  for (httplib::Server* server : {&c.metadata, &c.console, static_cast<httplib::Server*>(c.auth.get()),
                                  static_cast<httplib::Server*>(c.ingestion.get())}) {
    // Each loop thread runs listen_after_bind; the spin waits until that server reports running
    // before the next one is started.
    c.loops.emplace_back([server] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Returns once the latch has counted every pool, so a returned cloud has all its worker threads.
  c.pools.wait();
  c.Log("devcloud: metadata http://127.0.0.1:" + std::to_string(c.metadata_port) + ", auth https://" + auth_host + ":" +
        std::to_string(c.auth_port) + ", ingestion https://" + telemetry_host + ":" + std::to_string(c.ingestion_port) +
        ", console http://127.0.0.1:" + std::to_string(c.console_port) + "/");
  return std::unique_ptr<DevCloud>(new DevCloud(std::move(impl)));
}

DevCloud::~DevCloud() {
  // Stop comes first so that WaitWhileHeld and Sleep return at once: requests held by faults
  // finish and their pool threads can end when each server stops. Each listening loop then
  // returns, and its thread is joined.
  impl_->faults.Stop();
  for (httplib::Server* server : {&impl_->metadata, &impl_->console, static_cast<httplib::Server*>(impl_->auth.get()),
                                  static_cast<httplib::Server*>(impl_->ingestion.get())}) {
    server->stop();
  }
  for (std::thread& loop : impl_->loops) loop.join();
}

int DevCloud::MetadataPort() const { return impl_->metadata_port; }
int DevCloud::AuthPort() const { return impl_->auth_port; }
int DevCloud::IngestionPort() const { return impl_->ingestion_port; }
int DevCloud::ConsolePort() const { return impl_->console_port; }
std::string DevCloud::MetadataBaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(impl_->metadata_port) + "/vym/v2";
}
const std::string& DevCloud::CaPem() const { return impl_->ca.CertPem(); }
// Guarded by mu because SetInstanceIdentity may replace the identity at any time; the copy lets
// the caller keep it.
KeyPair DevCloud::Impl::Instance() const {
  std::lock_guard lock(mu);
  return instance;
}

KeyPair DevCloud::Instance() const { return impl_->Instance(); }
// The intermediate is set once in Start and, unlike the instance identity, is returned by
// reference without taking mu.
const KeyPair& DevCloud::Intermediate() const { return impl_->intermediate; }
std::string DevCloud::TelemetryHost() const { return "telemetry." + impl_->options.region + ".kiv.localhost"; }
std::string DevCloud::AuthHost() const { return "auth." + impl_->options.region + ".localhost"; }
std::string DevCloud::RegionMetadataJson() const { return impl_->RegionInfoJson(); }
std::string DevCloud::InstanceDocument() const { return impl_->InstanceDocument(); }
std::string DevCloud::StateJson() const { return impl_->StateJson(); }

// ca.pem is given as an absolute path, so a child started in another directory still finds it; the
// region metadata is passed inline as JSON.
std::vector<std::pair<std::string, std::string>> DevCloud::ClientEnvironment(const fs::path& dir) const {
  return {{"KIV_DEFAULT_CERTS_PATH", (fs::absolute(dir) / "ca.pem").string()},
          {"KIV_REGION_METADATA", RegionMetadataJson()},
          {"KIV_METADATA_BASE_URL", MetadataBaseUrl()}};
}

// Creates the directory, then writes the three files in order, each atomically; the first failure
// ends the call and leaves files already written in place. Each exported value is wrapped in
// single quotes, as in export NAME='value'.
Result<void> DevCloud::WriteClientFiles(const fs::path& dir) const {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Fail("cannot create " + dir.string() + ": " + ec.message());
  if (Result<void> done = WriteAtomically(dir / "ca.pem", CaPem()); !done) return done;
  const std::string overrides =
      "# Written by devcloud: senlo's endpoints on loopback.\nmetadataIp: 127.0.0.1:" + std::to_string(MetadataPort()) +
      "\ntelemetryEndpointPrefix: telemetry\nauthEndpointPrefix: auth\n"
      "authEndpointSuffix: localhost:" +
      std::to_string(AuthPort()) + "\n";
  if (Result<void> done = WriteAtomically(dir / "client-endpoint-overrides.yml", overrides); !done) return done;
  std::string env = "# Written by devcloud: source it before starting senlo in this directory.\n";
  for (const auto& [name, value] : ClientEnvironment(dir))
    env.append("export ").append(name).append("='").append(value).append("'\n");
  return WriteAtomically(dir / "devcloud.env", env);
}

// Logged first, then the fault replaces every fault the service had, which also releases its held
// requests.
void DevCloud::SetFault(Service service, Fault fault) {
  impl_->Log("control: " + std::string(ServiceName(service)) + " fault: " + Describe(fault));
  impl_->faults.Set(service, std::move(fault));
}

// Each fault is logged, then the list replaces the service's faults at once and is met in order,
// each fault for its count.
void DevCloud::SetFaults(Service service, std::vector<Fault> faults) {
  for (const Fault& fault : faults) {
    impl_->Log("control: " + std::string(ServiceName(service)) + " fault in turn: " + Describe(fault));
  }
  impl_->faults.SetSequence(service, std::move(faults));
}

size_t DevCloud::WaitForHeld(Service service, size_t count, std::chrono::milliseconds timeout) const {
  return impl_->faults.WaitForHeld(service, count, timeout);
}

// The swap happens under mu, matching Instance().
void DevCloud::SetInstanceIdentity(KeyPair identity) {
  impl_->Log("control: the metadata service hands out another instance identity");
  std::lock_guard lock(impl_->mu);
  impl_->instance = std::move(identity);
}

void DevCloud::ClearFault(Service service) {
  impl_->Log("control: " + std::string(ServiceName(service)) + " fault cleared");
  impl_->faults.Clear(service);
}

void DevCloud::SetTokenLifetime(std::optional<std::chrono::seconds> lifetime) {
  std::lock_guard lock(impl_->mu);
  impl_->token_lifetime = lifetime;
}

// Each accessor copies the kept records under mu, so the caller gets a snapshot that later
// requests do not change.
std::vector<MetadataRequest> DevCloud::MetadataRequests() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->metadata_requests.begin(), impl_->metadata_requests.end()};
}

std::vector<FederationCall> DevCloud::FederationCalls() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->federation_calls.begin(), impl_->federation_calls.end()};
}

// Waits on recorded for the total of answered calls, not the number kept, and returns the kept
// calls even after a timeout, so the caller compares the size itself.
std::vector<FederationCall> DevCloud::WaitForFederationCalls(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  impl_->recorded.wait_for(lock, timeout, [&] { return impl_->federation_total >= count; });
  return {impl_->federation_calls.begin(), impl_->federation_calls.end()};
}

std::vector<std::string> DevCloud::IssuedTokens() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->tokens.begin(), impl_->tokens.end()};
}

std::vector<IngestionPost> DevCloud::Posts() const {
  std::lock_guard lock(impl_->mu);
  return {impl_->posts.begin(), impl_->posts.end()};
}

// The same wait applied to posts_total: asking for 3 posts when only two are answered before the
// timeout returns those two.
std::vector<IngestionPost> DevCloud::WaitForPosts(size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mu);
  impl_->recorded.wait_for(lock, timeout, [&] { return impl_->posts_total >= count; });
  return {impl_->posts.begin(), impl_->posts.end()};
}

}  // namespace senlo::devcloud
