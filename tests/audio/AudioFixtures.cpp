#include "tests/audio/AudioFixtures.h"

#include <QDataStream>
#include <QDir>
#include <QFile>

#include <cmath>

namespace kestrelink::test {

bool writeWav(const QString& path, const std::vector<int16_t>& samples, int sampleRate)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QDataStream out(&file);
    out.setByteOrder(QDataStream::LittleEndian);
    const quint32 dataBytes = quint32(samples.size() * 2);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + dataBytes);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(sampleRate)
        << quint32(sampleRate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << dataBytes;
    for (int16_t s : samples)
        out << qint16(s);
    return out.status() == QDataStream::Ok && file.flush();
}

std::vector<int16_t> readRawPcm(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    std::vector<int16_t> samples(size_t(bytes.size()) / 2);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = int16_t(uint8_t(bytes[qsizetype(2 * i)]) | (uint8_t(bytes[qsizetype(2 * i + 1)]) << 8));
    return samples;
}

double rms(const std::vector<int16_t>& samples)
{
    double sum = 0;
    for (int16_t s : samples)
        sum += double(s) * double(s);
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

QString pocketsphinxTestData(const QString& relativePath)
{
    return QDir(QStringLiteral("/usr/share/pocketsphinx/test/data")).filePath(relativePath);
}

MicFeed::MicFeed(const QString& workFolder, const QString& text)
    : m_wav(QDir(workFolder).filePath(QStringLiteral("mic-feed.wav")))
{
    QProcess speak;
    speak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), m_wav, text});
    m_valid = speak.waitForFinished(60000) && speak.exitCode() == 0 && QFile::exists(m_wav);
    if (m_valid)
        playOnce();
}

MicFeed::~MicFeed()
{
    m_stopping = true;
    if (m_player) {
        m_player->disconnect();
        m_player->kill();
        m_player->waitForFinished(10000);
    }
}

void MicFeed::playOnce()
{
    if (m_player)
        m_player.release()->deleteLater();
    m_player = std::make_unique<QProcess>();
    QObject::connect(m_player.get(), &QProcess::finished, m_player.get(), [this] {
        if (!m_stopping)
            playOnce();
    }, Qt::QueuedConnection);
    m_player->start(QStringLiteral("paplay"), {QStringLiteral("-d"), QStringLiteral("mic_sink"), m_wav});
}

} // namespace kestrelink::test
