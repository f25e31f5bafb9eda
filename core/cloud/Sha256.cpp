#include "core/cloud/Sha256.h"

#include <openssl/evp.h>

#include <new>

namespace kestrelink {

namespace {

constexpr char hexDigits[] = "0123456789abcdef";

void initialise(EVP_MD_CTX* context)
{
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1)
        throw std::bad_alloc();
}

} // namespace

Sha256::Sha256()
    : m_context(EVP_MD_CTX_new())
{
    if (!m_context)
        throw std::bad_alloc();
    initialise(m_context);
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(m_context);
}

void Sha256::update(const void* data, std::size_t size)
{
    if (size > 0)
        EVP_DigestUpdate(m_context, data, size);
}

Sha256Digest Sha256::finish()
{
    Sha256Digest digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_context, digest.data(), &length);
    initialise(m_context);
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
        const char pair[] = {hexDigits[byte >> 4], hexDigits[byte & 0xf]};
        bytes.append(QString::fromLatin1(pair, 2));
    }
    return bytes;
}

QString digestText(const Sha256Digest& digest)
{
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
