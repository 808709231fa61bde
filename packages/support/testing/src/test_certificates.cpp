/*
 * Builds short-lived X.509 certificates in memory with OpenSSL: a self-signed authority, and
 * server certificates signed by such an authority. Both start from the same unsigned certificate
 * with a fresh key, then get their issuer name and extensions, and are signed last, since a later
 * change would break the signature. Any OpenSSL step that fails throws, so callers never receive a
 * half-built result.
 */
#include "test_certificates.hpp"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <stdexcept>

namespace support::testing {

namespace {

constexpr long kValiditySeconds = 24 * 60 * 60;

void require(bool condition, const char* what) {
    if (!condition) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key newKey() {
    // EVP_EC_gen would do the same through a C cast.
    char curve[] = "P-256";
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
    require(key != nullptr, "EC key generation");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // Gives OpenSSL both certificates, which it needs to work out the key identifiers: "hash"
    // reads the subject's public key, and "keyid" the issuer's own identifier.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "extension");
    const int added = X509_add_ext(certificate, extension, -1);
    // X509_add_ext stores a copy, so this one is freed in either case, before the check that may
    // throw.
    X509_EXTENSION_free(extension);
    require(added == 1, "adding an extension");
}

// Returns a certificate that still lacks issuer, extensions and signature.
Certificate newCertificate(EVP_PKEY* key, const std::string& commonName) {
    Certificate certificate(X509_new());
    require(certificate != nullptr, "X509_new");
    X509* c = certificate.get();
    // The field counts from zero, so 2 means version 3, the one that allows extensions.
    require(X509_set_version(c, 2) == 1, "version");
    std::uint64_t serial = 0;
    require(RAND_bytes(reinterpret_cast<unsigned char*>(&serial), sizeof serial) == 1, "serial");
    // The shift clears the top bit, so the number fits eight bytes in DER without a leading zero
    // byte.
    require(ASN1_INTEGER_set_uint64(X509_get_serialNumber(c), serial >> 1) == 1, "serial");
    // Starts a minute in the past, so a clock read slightly behind still finds it valid.
    X509_gmtime_adj(X509_getm_notBefore(c), -60);
    X509_gmtime_adj(X509_getm_notAfter(c), kValiditySeconds);
    require(X509_set_pubkey(c, key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(c);
    require(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                                       0) == 1,
            "subject");
    return certificate;
}

}  // namespace

CertifiedKey makeAuthority(const std::string& commonName) {
    Key key = newKey();
    Certificate certificate = newCertificate(key.get(), commonName);
    X509* c = certificate.get();
    // An authority is its own issuer, which makes it a root.
    require(X509_set_issuer_name(c, X509_get_subject_name(c)) == 1, "issuer");
    addExtension(c, c, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
    // Must come before the next extension, which copies this identifier from the issuer, here the
    // same certificate.
    addExtension(c, c, NID_subject_key_identifier, "hash");
    addExtension(c, c, NID_authority_key_identifier, "keyid:always");
    require(X509_sign(c, key.get(), EVP_sha256()) > 0, "signing the authority");
    return {std::move(key), std::move(certificate)};
}

// The first name also becomes the common name, so the list must not be empty.
CertifiedKey makeServerCertificate(const std::vector<std::string>& names, const CertifiedKey& authority) {
    require(!names.empty(), "a server certificate needs a name");
    Key key = newKey();
    Certificate certificate = newCertificate(key.get(), names.front());
    X509* c = certificate.get();
    X509* issuer = authority.certificate.get();
    require(X509_set_issuer_name(c, X509_get_subject_name(issuer)) == 1, "issuer");
    std::string alternativeNames;
    for (const auto& name : names) {
        if (!alternativeNames.empty()) alternativeNames += ',';
        // For "a.test" and "b.test" the value is "DNS:a.test,DNS:b.test".
        alternativeNames += "DNS:" + name;
    }
    addExtension(c, issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(c, issuer, NID_key_usage, "critical,digitalSignature");
    addExtension(c, issuer, NID_ext_key_usage, "serverAuth");
    addExtension(c, issuer, NID_subject_alt_name, alternativeNames.c_str());
    addExtension(c, issuer, NID_subject_key_identifier, "hash");
    addExtension(c, issuer, NID_authority_key_identifier, "keyid:always");
    // Signed with the authority's key, not the server's own; X509_sign returns the signature's
    // size, so zero means failure.
    require(X509_sign(c, authority.key.get(), EVP_sha256()) > 0, "signing the server certificate");
    return {std::move(key), std::move(certificate)};
}

std::string pemText(X509* certificate) {
    BIO* memory = BIO_new(BIO_s_mem());
    require(memory != nullptr, "BIO");
    // The outcome is kept and checked after the BIO has been freed, so a failure does not leak it.
    const bool written = PEM_write_bio_X509(memory, certificate) == 1;
    char* data = nullptr;
    const long size = BIO_ctrl(memory, BIO_CTRL_INFO, 0, &data);  // BIO_get_mem_data
    // The data still belongs to the BIO, so it is copied before the BIO goes.
    std::string text = written && size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
    BIO_free(memory);
    require(!text.empty(), "PEM");
    return text;
}

}  // namespace support::testing
