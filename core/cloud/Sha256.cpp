/*
 * Computes SHA-256 digests and writes them as hexadecimal text. A Sha256 object works either with
 * libcrypto, looked up at run time, or with Qt's own hash; update() and finish() choose by whether
 * m_qtHash is set. Data goes in through update() in one or more pieces, and finish() returns the
 * digest and readies the object for another message. The table of libcrypto functions is shared by
 * all objects.
 */
#include "core/cloud/Sha256.h"

#include <QLibrary>

#include <openssl/evp.h>

#include <algorithm>
#include <new>

namespace kestrelink {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

// The few libcrypto functions a digest needs, resolved once from the loaded library.
struct CryptoFunctions {
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) final = nullptr;

    bool complete() const { return newContext && freeContext && sha256 && init && update && final; }
};

const CryptoFunctions* cryptoFunctions()
{
    // The static runs the lookup once, even when threads race for the first call. A failure is
    // kept too, so the library is not tried again.
    static const std::optional<CryptoFunctions> functions = []() -> std::optional<CryptoFunctions> {
        // Kept loaded for the rest of the run: contexts made from it may live anywhere.
        auto* library = new QLibrary(QStringLiteral("crypto"), 3);
        if (!library->load()) {
            delete library;
            return std::nullopt;
        }
        CryptoFunctions resolved;
        resolved.newContext = reinterpret_cast<decltype(&EVP_MD_CTX_new)>(library->resolve("EVP_MD_CTX_new"));
        resolved.freeContext = reinterpret_cast<decltype(&EVP_MD_CTX_free)>(library->resolve("EVP_MD_CTX_free"));
        resolved.sha256 = reinterpret_cast<decltype(&EVP_sha256)>(library->resolve("EVP_sha256"));
        resolved.init = reinterpret_cast<decltype(&EVP_DigestInit_ex)>(library->resolve("EVP_DigestInit_ex"));
        resolved.update = reinterpret_cast<decltype(&EVP_DigestUpdate)>(library->resolve("EVP_DigestUpdate"));
        resolved.final = reinterpret_cast<decltype(&EVP_DigestFinal_ex)>(library->resolve("EVP_DigestFinal_ex"));
        // One missing function rejects the whole library, so callers need not test single
        // pointers.
        if (!resolved.complete())
            return std::nullopt;
        return resolved;
    }();
    return functions ? &*functions : nullptr;
}

void initialise(const CryptoFunctions& crypto, EVP_MD_CTX* context)
{
    if (crypto.init(context, crypto.sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

} // namespace

Sha256::Sha256()
    : Sha256(systemLibraryAvailable() ? Implementation::systemLibrary : Implementation::qt)
{
}

Sha256::Sha256(Implementation implementation)
{
    // Asking for the system library is only a preference: when it cannot be used, the Qt hash
    // takes over.
    const CryptoFunctions* crypto = implementation == Implementation::systemLibrary ? cryptoFunctions() : nullptr;
    if (!crypto) {
        m_qtHash.emplace(QCryptographicHash::Sha256);
        return;
    }
    m_context = crypto->newContext();
    if (!m_context)
        throw std::bad_alloc();
    initialise(*crypto, m_context);
}

Sha256::~Sha256()
{
    // A context exists only if the table was found, and the table is kept, so the pointer is not
    // null here.
    if (m_context)
        cryptoFunctions()->freeContext(m_context);
}

bool Sha256::systemLibraryAvailable()
{
    return cryptoFunctions() != nullptr;
}

void Sha256::update(const void* data, std::size_t size)
{
    // An empty piece does not change the digest, and `data` may be null in that case.
    if (size == 0)
        return;
    if (m_qtHash) {
        m_qtHash->addData(QByteArrayView(static_cast<const char*>(data), qsizetype(size)));
        return;
    }
    cryptoFunctions()->update(m_context, data, size);
}

Sha256Digest Sha256::finish()
{
    Sha256Digest digest{};
    if (m_qtHash) {
        const QByteArray result = m_qtHash->result();
        std::copy_n(reinterpret_cast<const std::uint8_t*>(result.constData()), digest.size(), digest.begin());
        m_qtHash->reset();
        return digest;
    }
    const CryptoFunctions& crypto = *cryptoFunctions();
    unsigned int length = 0;
    crypto.final(m_context, digest.data(), &length);
    // A finished context takes no more data until it is initialised again; this matches reset() in
    // the Qt branch.
    initialise(crypto, m_context);
    return digest;
}

Sha256Digest Sha256::of(QByteArrayView data)
{
    Sha256 hash;
    hash.update(data);
    return hash.finish();
}

QStringList sha256HexBytes(const Sha256Digest& digest)
{
    QStringList bytes;
    bytes.reserve(qsizetype(digest.size()));
    for (std::uint8_t byte : digest) {
        // The high half comes first: 0xa7 gives "a", then "7". The array has no closing zero,
        // hence the explicit length 2.
        const char pair[] = {hexDigits[byte >> 4], hexDigits[byte & 0xf]};
        bytes.append(QString::fromLatin1(pair, 2));
    }
    return bytes;
}

QString digestText(const Sha256Digest& digest)
{
    // The text starts uninitialised; the loop writes two characters for each byte and so fills it
    // exactly.
    QString text(qsizetype(digest.size() * 2), Qt::Uninitialized);
    QChar* out = text.data();
    for (std::uint8_t byte : digest) {
        *out++ = QLatin1Char(hexDigits[byte >> 4]);
        *out++ = QLatin1Char(hexDigits[byte & 0xf]);
    }
    return text;
}

bool isDigestText(QStringView text)
{
    // SHA-256 has 32 bytes, so 64 digits. Upper-case digits are refused below, which leaves one
    // accepted spelling, the one digestText writes.
    if (text.size() != 64)
        return false;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f')))
            return false;
    }
    return true;
}

} // namespace kestrelink
