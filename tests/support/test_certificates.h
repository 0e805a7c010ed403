#pragma once

// Certificates for TLS tests, made with OpenSSL in a folder of the caller: two certificate
// authorities and the certificates each issues, P-256 keys, files in PEM with keys of mode
// 0600.

#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tessaly::testing {

// A certificate and its key, as files.
struct CertificateFiles {
  std::string certificate;
  std::string key;
};

// What a certificate says, built up from its subject's common name:
// CertificateRequest("alice").Dns("alice.example.org").Expired().
struct CertificateRequest {
  explicit CertificateRequest(std::string name) : common_name(std::move(name)) {}
  CertificateRequest& Dns(std::string name) { return Add(dns_names, std::move(name)); }
  CertificateRequest& Ip(std::string address) { return Add(ip_addresses, std::move(address)); }
  CertificateRequest& Email(std::string address) {
    return Add(email_addresses, std::move(address));
  }
  CertificateRequest& Expired() {
    expired = true;
    return *this;
  }
  CertificateRequest& SelfSigned() {
    self_signed = true;
    return *this;
  }

  std::string common_name;
  std::vector<std::string> dns_names;        // subjectAltName DNS entries
  std::vector<std::string> ip_addresses;     // subjectAltName IP entries (dotted IPv4)
  std::vector<std::string> email_addresses;  // subjectAltName e-mail entries
  bool expired = false;                      // valid until yesterday
  bool self_signed = false;                  // signed by its own key, not by the authority

 private:
  CertificateRequest& Add(std::vector<std::string>& list, std::string entry) {
    list.push_back(std::move(entry));
    return *this;
  }
};

class TestAuthority {
 public:
  // A new authority named `name`; its files go to `folder`.
  TestAuthority(const TempDir& folder, std::string name);
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  // The authority's own certificate file, for a CA file setting.
  const std::string& certificate_file() const { return certificate_file_; }

  // A certificate issued by this authority (or self-signed); the files are named after
  // `file_name` (".crt", ".key"). Reissuing to the same name replaces the files.
  CertificateFiles Issue(const std::string& file_name, const CertificateRequest& request) const;

  // A server certificate for "localhost" and 127.0.0.1.
  CertificateFiles IssueServer(const std::string& file_name = "server") const;

 private:
  const TempDir& folder_;
  std::string name_;
  std::string certificate_file_;
  void* key_ = nullptr;          // EVP_PKEY
  void* certificate_ = nullptr;  // X509
};

}  // namespace tessaly::testing
