#include "server/connection/client_address_filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "testing/every_level_diagnostics.h"
#include "testing/memory_event_sink.h"

namespace tessaly::server {
namespace {

const server::Diagnostics& diagnostics = server::EveryLevelDiagnostics();

using platform::EventType;
using platform::RecordedEvent;

constexpr AddressVerdict kAdmitted = AddressVerdict::kAdmitted;
constexpr AddressVerdict kNotAllowed = AddressVerdict::kNotAllowed;
constexpr AddressVerdict kDenied = AddressVerdict::kDenied;

// The lists as LoadSettings hands them over: a final ";" on every list that is not empty.
struct FilterCase {
  std::string ip_allow;
  std::string ip_deny;
  std::string address;
  AddressVerdict verdict;
};

TEST(ClientAddressFilterTest, DecidesByBothLists) {
  const FilterCase cases[] = {
      {"*;", "", "192.168.0.13", kAdmitted},
      {"*;", "", "10.0.0.1", kAdmitted},
      {"*;", "10.1.*.*;", "10.1.7.9", kDenied},
      {"*;", "10.1.*.*;", "10.2.7.9", kAdmitted},
      {"*;", "*.*.*.*;", "10.1.7.9", kAdmitted},
      {"*;", "192.168.0.13;", "192.168.0.13", kDenied},
      {"*;", "192.168.0.13;", "192.168.0.14", kAdmitted},
      {"*;", "10.1.*.*;*.*.*.*;192.168.0.13;", "192.168.0.13", kAdmitted},  // "*" ends the scan
      {"192.168.*.*;", "", "192.168.5.6", kAdmitted},
      {"192.168.*.*;", "", "10.0.0.1", kNotAllowed},
      {"192.168.*.*;", "192.168.0.13;", "192.168.0.13", kDenied},
      {"192.168.*.*;", "192.168.0.13;", "192.168.0.12", kAdmitted},
      {"192.168.0.13;192.168.*.*;", "192.168.*.*;", "192.168.0.13", kAdmitted},
      {"192.168.0.13;192.168.*.*;", "192.168.*.*;", "192.168.0.14", kDenied},
      {"192.168.*.*;", "*.*.*.*;", "192.168.5.6", kDenied},
      {"", "", "127.0.0.1", kNotAllowed},
      {"", "*.*.*.*;", "127.0.0.1", kNotAllowed},
      {"010.0.0.1;", "", "10.0.0.1", kNotAllowed},
      {"10.0.0.1;", "", "10.0.0.1", kAdmitted},
      {"10.0.0.1 ;", "", "10.0.0.1", kNotAllowed},  // blanks belong to the part
      {"*.*.*.*;", "", "8.8.8.8", kAdmitted},
  };
  for (const FilterCase& c : cases) {
    EXPECT_EQ(ClassifyClientAddress(c.address, c.ip_allow, c.ip_deny), c.verdict)
        << "IP.Allow \"" << c.ip_allow << "\" IP.Deny \"" << c.ip_deny << "\" from " << c.address;
  }
}

// Entries with other than four parts shift later parts into other slots, and the deny scan
// starts from the slots the allow scan left; configurations written against this reading
// keep working.
TEST(ClientAddressFilterTest, PartSlotsCarryOverBetweenEntriesAndScans) {
  const FilterCase cases[] = {
      // "5" lands in the first slot; the other three still hold 2, 3 and 4.
      {"1.2.3.4;5;", "", "5.2.3.4", kAdmitted},
      {"1.2.3.4;5;", "", "5.2.3.5", kNotAllowed},
      // The deny entry "10" completes to 10.*.*.* from the allow scan's slots.
      {"*.*.*.*;", "10;", "10.9.9.9", kDenied},
      {"*.*.*.*;", "10;", "11.9.9.9", kAdmitted},
      // A three-part entry leaves the counter on the fourth slot, so the next entry's parts
      // rotate: "4.9.9.9" fills the slots as 9.9.9.4.
      {"1.2.3;4.9.9.9;", "", "9.9.9.4", kAdmitted},
      {"1.2.3;4.9.9.9;", "", "4.9.9.9", kNotAllowed},
      {"1.2.3;4.9.9.9;", "", "1.2.3.4", kNotAllowed},
      // Further dots of the address are dropped into the fourth part.
      {"1.2.3.45;", "", "1.2.3.4.5", kAdmitted},
  };
  for (const FilterCase& c : cases) {
    EXPECT_EQ(ClassifyClientAddress(c.address, c.ip_allow, c.ip_deny), c.verdict)
        << "IP.Allow \"" << c.ip_allow << "\" IP.Deny \"" << c.ip_deny << "\" from " << c.address;
  }
}

TEST(ClientAddressFilterTest, RefusalsAreLoggedAsWarningsAndAdmissionIsSilent) {
  auto sink = std::make_shared<platform::MemoryEventSink>();
  platform::ScopedDefaultEventSink scoped(sink);
  Settings settings;
  settings.IPAllow = "192.168.*.*;";
  settings.IPDeny = "192.168.0.13;";

  EXPECT_TRUE(CheckClientAddress("192.168.0.12", settings, diagnostics));
  EXPECT_FALSE(CheckClientAddress("10.0.0.1", settings, diagnostics));
  EXPECT_FALSE(CheckClientAddress("192.168.0.13", settings, diagnostics));
  EXPECT_EQ(
      sink->Events(),
      (std::vector<RecordedEvent>{
          {"Tessaly", EventType::kWarning, "Connection rejected (not in IP.allow) from: 10.0.0.1"},
          {"Tessaly", EventType::kWarning, "Connection rejected (in IP.deny) from: 192.168.0.13"},
      }));
}

TEST(ClientAddressFilterTest, TrustedBalancersAreNamedByWholeAddressesOrStarParts) {
  const struct Case {
    const char* list;
    const char* address;
    bool named;
  } cases[] = {
      {"", "10.0.0.5", false},
      {"10.0.0.5;", "10.0.0.5", true},
      {"10.0.0.6;10.0.0.5;", "10.0.0.5", true},
      {"10.0.0.5;", "10.0.0.50", false},
      {"10.0.0.50;", "10.0.0.5", false},
      {"10.0.0;", "10.0.0.5", false},
      {"10.0.0.5.1;", "10.0.0.5", false},
      {"10.0.*;", "10.0.7.5", true},
      {"10.0.*;", "10.1.0.5", false},
      {"*;", "192.0.2.1", true},
      {";;", "10.0.0.5", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressListNames(c.list, c.address), c.named) << c.list << " " << c.address;
  }
}

}  // namespace
}  // namespace tessaly::server
