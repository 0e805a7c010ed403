/*
 * Gives outcomes and result forms their names, maps the UseMSDTD setting to a form, and passes
 * observer calls on. The fan-out runs its observers one after the other on the calling thread, so
 * the time each takes adds to the caller's.
 */
#include "server/diagnostics/request_report.h"

namespace tessaly::server {

std::string_view RequestOutcomeName(RequestOutcome outcome) {
  switch (outcome) {
    case RequestOutcome::kSuccess:
      return "success";
    case RequestOutcome::kFailureDocument:
      return "failure";
    case RequestOutcome::kRefusedByAddressFilter:
      return "refused_address";
    case RequestOutcome::kRefusedByConnectionLimit:
      return "refused_connection_limit";
    case RequestOutcome::kRefusedByAddressLimit:
      return "refused_address_limit";
    case RequestOutcome::kRefusedByPolicy:
      return "refused_policy";
    case RequestOutcome::kRefusedByBound:
      return "refused_bound";
    case RequestOutcome::kUnusable:
      return "unusable";
    case RequestOutcome::kClientCutOff:
      return "client_cut_off";
  }
  // Reached only by a value that is none of the enumerators. Because the switch has no default,
  // compilers can warn when a new outcome lacks a name.
  return "unusable";
}

std::string_view ResultFormName(ResultForm form) {
  switch (form) {
    case ResultForm::kPersisted:
      return "persisted";
    case ResultForm::kConverted:
      return "converted";
    case ResultForm::kOwnWriter:
      return "own";
    case ResultForm::kNone:
      break;
  }
  return "";
}

// Never gives kNone, which is left for requests that ran no SQL; 0, 3 and negative values all give
// kOwnWriter.
ResultForm ResultFormOf(std::int16_t use_msdtd) {
  switch (use_msdtd) {
    case 1:
      return ResultForm::kPersisted;
    case 2:
      return ResultForm::kConverted;
    default:
      return ResultForm::kOwnWriter;
  }
}

void ObserverFanOut::ConnectionAccepted() noexcept {
  for (ServerObserver* observer : observers_) {
    // A null slot is skipped, so the pair may be built with one observer or none.
    if (observer != nullptr) observer->ConnectionAccepted();
  }
}

void ObserverFanOut::RequestFinished(const RequestReport& report) noexcept {
  for (ServerObserver* observer : observers_) {
    if (observer != nullptr) observer->RequestFinished(report);
  }
}

void ObserverFanOut::SettingsReloaded(SettingsLoad load) noexcept {
  for (ServerObserver* observer : observers_) {
    if (observer != nullptr) observer->SettingsReloaded(load);
  }
}

void ObserverFanOut::TlsHandshake(bool completed) noexcept {
  for (ServerObserver* observer : observers_) {
    if (observer != nullptr) observer->TlsHandshake(completed);
  }
}

ServerObserver& NoObserver() {
  // Built on the first call, which the language makes thread-safe, and then shared by all callers;
  // it has no data members they could disturb.
  static ServerObserver none;
  return none;
}

}  // namespace tessaly::server
