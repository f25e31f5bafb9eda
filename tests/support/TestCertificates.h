#pragma once

#include <QByteArray>

#include <memory>

namespace kestrelink::test {

// A key pair and its certificate, made when a test runs, in PEM.
struct TestIdentity {
    QByteArray certificate;
    QByteArray privateKey;
};

// A certificate authority of a test's own and server certificates for 127.0.0.1 (and
// "localhost"): one it signed, and one that signed itself.
class TestCertificates {
public:
    TestCertificates();
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    // The authority's certificate, for a trust store.
    const QByteArray& authority() const { return m_authority.certificate; }
    const TestIdentity& signedServer() const { return m_signed; }
    const TestIdentity& selfSignedServer() const { return m_selfSigned; }

private:
    TestIdentity m_authority;
    TestIdentity m_signed;
    TestIdentity m_selfSigned;
};

} // namespace kestrelink::test
