#pragma once
// Throwaway certificates for a local TLS server: an authority and a server
// certificate it signs, both EC P-256 and valid for one day.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace support::testing {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Certificate = std::unique_ptr<X509, CertificateDeleter>;

struct CertifiedKey {
    Key key;
    Certificate certificate;
};

CertifiedKey makeAuthority(const std::string& commonName);
// A certificate for the names (as DNS subject alternative names) signed by
// the authority.
CertifiedKey makeServerCertificate(const std::vector<std::string>& names, const CertifiedKey& authority);

std::string pemText(X509* certificate);

}  // namespace support::testing
