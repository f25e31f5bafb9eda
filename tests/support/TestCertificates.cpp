/*
 * Makes three P-256 identities in memory with OpenSSL and keeps them as PEM text. The constructor
 * runs the same path for each: generate a key, issue a certificate for it, turn both into text.
 * The authority comes first because its certificate and key sign the server certificate, while the
 * last identity signs itself and so does not chain to the authority. OpenSSL objects live only
 * during construction; a failed check throws, so no half-built object reaches a test.
 */
#include "tests/support/TestCertificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>
#include <string>

namespace kestrelink::test {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Certificate = std::unique_ptr<X509, CertificateFree>;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

Key newKey()
{
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    check(key != nullptr, "key");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value)
{
    X509V3_CTX context;
    // X509V3_set_ctx leaves the database pointer alone, so this clears what would otherwise be an
    // uninitialised stack value.
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    // Position -1 appends. The certificate stores its own copy, which is why the extension is
    // freed next.
    X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
}

// A certificate for `key` named `commonName`, signed by the issuer's key (its own when none).
Certificate issue(EVP_PKEY* key, const char* commonName, long serial, bool authority, X509* issuer = nullptr,
                  EVP_PKEY* issuerKey = nullptr)
{
    Certificate certificate(X509_new());
    check(certificate != nullptr, "certificate");
    // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
    // Valid from an hour ago, which tolerates small clock differences, until 604800 seconds (seven
    // days) from now.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 7 * 24 * 3600);
    X509_set_pubkey(certificate.get(), key);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
    // Without an issuer the certificate's own name is copied, so the CN must already be in it.
    X509_set_issuer_name(certificate.get(), issuer ? X509_get_subject_name(issuer) : name);
    X509* signer = issuer ? issuer : certificate.get();
    if (authority) {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(certificate.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(certificate.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(certificate.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(certificate.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // The identifier is hashed from the public key, so the key must be set before this.
    addExtension(certificate.get(), signer, NID_subject_key_identifier, "hash");
    // Signing comes last because the signature covers every field above; success returns the
    // signature's length, hence the test for more than zero.
    check(X509_sign(certificate.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signature");
    return certificate;
}

QByteArray drain(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // Copies the bytes, since the buffer belongs to the BIO and goes with it.
    QByteArray bytes(data, qsizetype(size));
    BIO_free(bio);
    return bytes;
}

TestIdentity pem(X509* certificate, EVP_PKEY* key)
{
    BIO* certificateText = BIO_new(BIO_s_mem());
    check(PEM_write_bio_X509(certificateText, certificate) == 1, "certificate text");
    BIO* keyText = BIO_new(BIO_s_mem());
    // With no cipher given, the key is written unencrypted and needs no passphrase to load.
    check(PEM_write_bio_PrivateKey(keyText, key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key text");
    return {drain(certificateText), drain(keyText)};
}

} // namespace

TestCertificates::TestCertificates()
{
    const Key authorityKey = newKey();
    const Certificate authority = issue(authorityKey.get(), "Kestrelink Test Authority", 1, true);
    m_authority = pem(authority.get(), authorityKey.get());

    const Key serverKey = newKey();
    const Certificate server = issue(serverKey.get(), "127.0.0.1", 2, false, authority.get(), authorityKey.get());
    m_signed = pem(server.get(), serverKey.get());

    const Key lonelyKey = newKey();
    const Certificate lonely = issue(lonelyKey.get(), "127.0.0.1", 3, false);
    m_selfSigned = pem(lonely.get(), lonelyKey.get());
}

TestCertificates::~TestCertificates() = default;

} // namespace kestrelink::test
