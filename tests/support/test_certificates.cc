/*
 * Builds X.509 certificates in memory with OpenSSL, signs them and writes them out as PEM files.
 * An authority makes its self-signed root once, in its constructor, and keeps that key and
 * certificate to sign what it issues later. Both paths fill in names and extensions first and sign
 * last, because the signature covers everything set before it.
 */
#include "tests/support/test_certificates.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>

namespace tessaly::testing {
namespace {

// The caller owns the key and frees it with EVP_PKEY_free.
EVP_PKEY* NewKey() { return EVP_EC_gen("P-256"); }

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context is what "hash" and "keyid" are computed from: the first needs the subject's public
  // key already set, the second needs a key identifier already on the issuer.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  // A failed assertion returns from this helper only; the caller carries on and the test is marked
  // as failed.
  ASSERT_NE(extension, nullptr) << value;
  // X509_add_ext stores a copy, so the extension is still ours to free; -1 appends it.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A certificate of `key` for `common_name`, valid from an hour ago for a day (or until
// yesterday), not yet signed.
X509* NewCertificate(EVP_PKEY* key, const std::string& common_name, bool expired) {
  // One counter for the whole process, so certificates from the same issuer never share a serial
  // number; atomic for tests that issue from several threads.
  static std::atomic<long> serial{1};
  X509* certificate = X509_new();
  // The version field counts from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial++);
  // Offsets are in seconds from now. An expired certificate runs from 259200 s ago to 86400 s ago,
  // so its period is still well-formed and only its end has passed.
  X509_gmtime_adj(X509_getm_notBefore(certificate), expired ? -3 * 86400 : -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), expired ? -86400 : 86400);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return certificate;
}

void WritePem(const std::string& path, X509* certificate) {
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  PEM_write_X509(file, certificate);
  std::fclose(file);
}

void WritePem(const std::string& path, EVP_PKEY* key) {
  ::unlink(path.c_str());
  // After the unlink this creates a new file, and its mode is narrowed before any key bytes are
  // written.
  FILE* file = std::fopen(path.c_str(), "w");
  ASSERT_NE(file, nullptr) << path;
  ::fchmod(fileno(file), 0600);
  // No cipher and no password: the key is stored unencrypted, so a server can load it without a
  // prompt.
  PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
}

}  // namespace

// The file name is built from the member name_, since the parameter has been moved from by then;
// name_ must stay declared before certificate_file_.
TestAuthority::TestAuthority(const TempDir& folder, std::string name)
    : folder_(folder), name_(std::move(name)), certificate_file_(folder.File(name_ + "-ca.crt")) {
  EVP_PKEY* key = NewKey();
  X509* certificate = NewCertificate(key, name_, false);
  X509_set_issuer_name(certificate, X509_get_subject_name(certificate));
  AddExtension(certificate, certificate, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(certificate, certificate, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Issue() needs this identifier on the root for the "keyid" of the certificates it signs.
  AddExtension(certificate, certificate, NID_subject_key_identifier, "hash");
  X509_sign(certificate, key, EVP_sha256());
  WritePem(certificate_file_, certificate);
  // Ownership passes to the members, which the destructor frees.
  key_ = key;
  certificate_ = certificate;
}

TestAuthority::~TestAuthority() {
  X509_free(static_cast<X509*>(certificate_));
  EVP_PKEY_free(static_cast<EVP_PKEY*>(key_));
}

CertificateFiles TestAuthority::Issue(const std::string& file_name,
                                      const CertificateRequest& request) const {
  EVP_PKEY* key = NewKey();
  X509* certificate = NewCertificate(key, request.common_name, request.expired);
  // For a self-signed request the new certificate and key stand in as their own issuer, so the
  // steps below serve both cases.
  X509* issuer = request.self_signed ? certificate : static_cast<X509*>(certificate_);
  EVP_PKEY* issuer_key = request.self_signed ? key : static_cast<EVP_PKEY*>(key_);
  X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
  std::string names;
  for (const std::string& dns : request.dns_names)
    names += (names.empty() ? "" : ",") + ("DNS:" + dns);
  for (const std::string& ip : request.ip_addresses)
    names += (names.empty() ? "" : ",") + ("IP:" + ip);
  for (const std::string& mail : request.email_addresses) {
    names += (names.empty() ? "" : ",") + ("email:" + mail);
  }
  if (!names.empty()) AddExtension(certificate, issuer, NID_subject_alt_name, names);
  AddExtension(certificate, issuer, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(certificate, issuer, NID_ext_key_usage, "serverAuth,clientAuth");
  // A self-signed certificate is given no subject key identifier here, so there is none to refer
  // to.
  if (!request.self_signed)
    AddExtension(certificate, issuer, NID_authority_key_identifier, "keyid");
  X509_sign(certificate, issuer_key, EVP_sha256());
  CertificateFiles files{folder_.File(file_name + ".crt"), folder_.File(file_name + ".key")};
  // Written beside and renamed, so that a server reading the files sees the old or the new.
  WritePem(files.certificate + ".new", certificate);
  WritePem(files.key + ".new", key);
  // Each rename replaces its file in one step. The key goes first, so whoever sees the new
  // certificate finds its key in place.
  std::rename((files.key + ".new").c_str(), files.key.c_str());
  std::rename((files.certificate + ".new").c_str(), files.certificate.c_str());
  // Only the new pair is freed; the authority's own key and certificate stay with the object.
  X509_free(certificate);
  EVP_PKEY_free(key);
  return files;
}

CertificateFiles TestAuthority::IssueServer(const std::string& file_name) const {
  return Issue(file_name, CertificateRequest("localhost").Dns("localhost").Ip("127.0.0.1"));
}

}  // namespace tessaly::testing
