#pragma once

#include <QByteArrayView>
#include <QCryptographicHash>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <cstdint>
#include <optional>

struct evp_md_ctx_st;

namespace kestrelink {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 fed in pieces. Backup chunk names, file digests and entry fingerprints all come
// from here. OpenSSL's libcrypto does the work where it can be loaded, since it uses the CPU's
// SHA instructions; it is loaded on the first digest rather than linked, so that a tray that
// never backs anything up does not carry it. Without it Qt's own implementation gives the
// same digests, only slower.
class Sha256 {
public:
    enum class Implementation { systemLibrary, qt };

    Sha256();
    explicit Sha256(Implementation implementation);
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    void update(QByteArrayView data) { update(data.data(), std::size_t(data.size())); }
    // Ends the computation; the object then starts afresh.
    Sha256Digest finish();

    static Sha256Digest of(QByteArrayView data);

    // Whether libcrypto could be loaded; the first call loads it.
    static bool systemLibraryAvailable();

private:
    evp_md_ctx_st* m_context = nullptr;
    std::optional<QCryptographicHash> m_qtHash;
};

// The 32 bytes of a digest, each as two lower-case hexadecimal digits ("%02x").
QStringList sha256HexBytes(const Sha256Digest& digest);
// The digest text that names chunks and revisions: the 32 two-digit texts joined, 64 digits.
QString digestText(const Sha256Digest& digest);
// Exactly 64 characters, each 0-9 or a-f.
bool isDigestText(QStringView text);

} // namespace kestrelink
