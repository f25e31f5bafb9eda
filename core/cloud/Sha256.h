#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstdint>

struct evp_md_ctx_st;

namespace kestrelink {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 fed in pieces, by OpenSSL (which uses the CPU's SHA instructions where there are
// any). Backup chunk names, file digests and entry fingerprints all come from here.
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(QByteArrayView data) { update(data.data(), std::size_t(data.size())); }
    // Ends the computation; the object then starts afresh.
    Sha256Digest finish();

    static Sha256Digest of(QByteArrayView data);

private:
    evp_md_ctx_st* m_context;
};

// The 32 bytes of a digest, each as two lower-case hexadecimal digits ("%02x").
QStringList sha256HexBytes(const Sha256Digest& digest);
// The digest text that names chunks and revisions: the 32 two-digit texts joined, 64 digits.
QString digestText(const Sha256Digest& digest);
// Exactly 64 characters, each 0-9 or a-f.
bool isDigestText(QStringView text);

} // namespace kestrelink
