/*
 * Pins the stored names, shown texts and layout numbers of the dictation types. Stored names are
 * matched exactly and give no value otherwise, so picking a fallback is a separate step for
 * whoever reads the setting. The theme test walks all themes and collects those with a given
 * metric, which also catches a theme that has the value by mistake. The error texts are checked
 * for being distinct and for wording that suits this desktop.
 */
#include "core/dictation/DictationActionSlot.h"
#include "core/dictation/DictationError.h"
#include "core/dictation/DictationStyle.h"
#include "core/dictation/RecordingTheme.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace kestrelink;

TEST(RecordingThemeTest, StoredValuesAndMetrics)
{
    EXPECT_EQ(allCases<RecordingTheme>(),
              (QList<RecordingTheme>{RecordingTheme::minimal, RecordingTheme::spectrum, RecordingTheme::notch,
                                     RecordingTheme::glow, RecordingTheme::classic, RecordingTheme::live}));
    // Case is not folded and spaces are not trimmed, so " glow" is as unknown as "aurora".
    for (const char* stored : {"Live", "NOTCH", "", " glow", "aurora"})
        EXPECT_EQ(fromRawValue<RecordingTheme>(QString::fromUtf8(stored)), std::nullopt) << stored;
    EXPECT_EQ(rawValue(RecordingTheme::glow), QStringLiteral("glow"));
    EXPECT_EQ(fromRawValue<RecordingTheme>(QStringLiteral("glow")), RecordingTheme::glow);
    // The unreadable names above gave no value rather than this theme, so the fallback has to be
    // applied after the lookup.
    EXPECT_EQ(RecordingThemes::fallback, RecordingTheme::notch);
    EXPECT_EQ(RecordingThemes::storageKey(), QStringLiteral("recordingTheme"));

    QList<RecordingTheme> radius18;
    QList<RecordingTheme> height42;
    for (RecordingTheme theme : allCases<RecordingTheme>()) {
        const QString raw = rawValue(theme);
        // The title is the raw value with its first letter raised: "glow" splits into "g" and
        // "low" and gives "Glow". A theme with a raw value of several words would need a different
        // rule here.
        EXPECT_EQ(title(theme), raw.left(1).toUpper() + raw.mid(1));
        EXPECT_FALSE(summary(theme).isEmpty());
        if (cornerRadius(theme) == 18)
            radius18.append(theme);
        if (minimumHeight(theme) == 42)
            height42.append(theme);
    }
    EXPECT_EQ(title(RecordingTheme::spectrum), QStringLiteral("Spectrum"));
    // The themes were collected in allCases() order, so spectrum has to stand before glow.
    EXPECT_EQ(radius18, (QList<RecordingTheme>{RecordingTheme::spectrum, RecordingTheme::glow}));
    EXPECT_EQ(height42, QList<RecordingTheme>{RecordingTheme::minimal});
    EXPECT_EQ(panelWidth(RecordingTheme::live), 500);
    EXPECT_EQ(accentColor(RecordingTheme::glow), (RgbColor{0.74, 0.65, 0.99}));
}

TEST(DictationStyleTest, RawValuesAndTexts)
{
    EXPECT_EQ(fromRawValue<DictationStyle>(QStringLiteral("notes")), DictationStyle::notes);
    // Reading from JSON accepts the same names as reading from plain text.
    EXPECT_EQ(rawValueFromJson<DictationStyle>(QJsonValue(QStringLiteral("notes"))), DictationStyle::notes);
    for (const char* raw : {"Email", "", " clean"})
        EXPECT_EQ(fromRawValue<DictationStyle>(QString::fromUtf8(raw)), std::nullopt) << raw;
    EXPECT_EQ(displayName(DictationStyle::clean), QStringLiteral("Clean up"));
    // The phrase contains a long dash, so replacing it with a plain hyphen in the instruction
    // fails this check.
    EXPECT_TRUE(instruction(DictationStyle::clean).contains(QStringLiteral("tone — do not add")));
    // The position counts from zero, so bottom is the third slot.
    EXPECT_EQ(allCases<DictationActionSlot>().indexOf(DictationActionSlot::bottom), 2);
    EXPECT_EQ(rawValue(DictationActionSlot::top), QStringLiteral("top"));
}

TEST(DictationErrorTest, DescriptionsAreDistinctAndNameThisDesktop)
{
    // Written out by hand, so a new error is not covered until it is added here.
    const QList<DictationError> all{
        DictationError::microphonePermissionDenied, DictationError::speechRecognitionPermissionDenied,
        DictationError::recordingFailed, DictationError::noAudioCaptured,
        DictationError::recordingTooLarge, DictationError::onDeviceRecognitionUnavailable,
        DictationError::noMicrophone};
    QSet<QString> texts;
    for (DictationError error : all) {
        const QString text = errorDescription(error);
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(QStringLiteral("System Settings")));
        EXPECT_FALSE(text.contains(QStringLiteral("Apple")));
        texts.insert(text);
    }
    // A set drops duplicates, so two errors sharing a text would leave six entries for seven
    // errors.
    EXPECT_EQ(texts.size(), all.size());
    EXPECT_EQ(errorDescription(DictationError::recordingTooLarge),
              QStringLiteral("Recording is too long to transcribe (over 24 MB)."));
}
