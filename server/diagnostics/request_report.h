#pragma once

// What the server tells of its work beyond the diagnostics' texts: one report per finished
// request, and the observer that takes it (the metrics, the request line in the event log).

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "server/settings/settings.h"

namespace tessaly::server {

// How a request ended. Every accepted connection ends in exactly one of these.
enum class RequestOutcome : std::uint8_t {
  kSuccess,                   // answered with the rows (or an empty success)
  kFailureDocument,           // answered with the database's failure
  kRefusedByAddressFilter,    // IP.Allow / IP.Deny
  kRefusedByConnectionLimit,  // MaxThreadCount, or no thread to serve it
  kRefusedByAddressLimit,     // MaxConnectionsPerAddress
  kRefusedByPolicy,           // the connection policy (answered with its failure document)
  kRefusedByBound,            // MaxResultBytes (answered with its failure document)
  kUnusable,                  // incomplete, too long or unparsable: closed without an answer
  kClientCutOff,              // the client stopped taking its answer
};
inline constexpr std::size_t kRequestOutcomeCount = 9;

// The outcome's name in the request line and the metrics' labels: "success", "failure",
// "refused_address", "refused_connection_limit", "refused_address_limit", "refused_policy",
// "refused_bound", "unusable", "client_cut_off".
std::string_view RequestOutcomeName(RequestOutcome outcome);

// The result form an answer was made in (UseMSDTD), or none when no SQL ran.
enum class ResultForm : std::uint8_t { kNone, kPersisted, kConverted, kOwnWriter };
// "", "persisted", "converted", "own".
std::string_view ResultFormName(ResultForm form);
// The form UseMSDTD selects: 1 persisted, 2 converted, any other value the own writer.
ResultForm ResultFormOf(std::int16_t use_msdtd);

// One finished request. Never holds the SQL text or any value of the connection string.
struct RequestReport {
  std::string client;               // the peer's dotted address
  std::string certificate_subject;  // the TLS client certificate's common name, if any
  std::string driver;               // file name of the driver library, empty when none was resolved
  ResultForm form = ResultForm::kNone;
  RequestOutcome outcome = RequestOutcome::kUnusable;
  std::uint64_t answer_bytes = 0;        // bytes of the answer the client took
  std::chrono::nanoseconds duration{0};  // from the accept to the end of the answer
};

// Told what the server does, from the listener and connection threads at once: every method
// is cheap, takes no lock the server waits on, and never throws. The service builds the one
// the server has and hands it down; the defaults do nothing.
class ServerObserver {
 public:
  virtual ~ServerObserver() = default;
  // A connection was accepted; its RequestFinished follows.
  virtual void ConnectionAccepted() noexcept {}
  virtual void RequestFinished(const RequestReport& report) noexcept { (void)report; }
  // What the reload at an accepted connection found (kKeptLastGood: the file could not be
  // read, and the last good settings stay).
  virtual void SettingsReloaded(SettingsLoad load) noexcept { (void)load; }
  // A TLS handshake on the TLS port ended: `completed`, or failed (refused, cut off, late).
  virtual void TlsHandshake(bool completed) noexcept { (void)completed; }
};

// An observer that does nothing, for servers and tests that watch nothing.
ServerObserver& NoObserver();

// Hands every call on to each of a fixed set of observers, in order.
class ObserverFanOut final : public ServerObserver {
 public:
  explicit ObserverFanOut(std::array<ServerObserver*, 2> observers) : observers_(observers) {}
  void ConnectionAccepted() noexcept override;
  void RequestFinished(const RequestReport& report) noexcept override;
  void SettingsReloaded(SettingsLoad load) noexcept override;
  void TlsHandshake(bool completed) noexcept override;

 private:
  std::array<ServerObserver*, 2> observers_;
};

}  // namespace tessaly::server
