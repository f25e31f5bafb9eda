/*
 * Lets a test play both sides of a setup test session. The methods that start, stop or cancel a
 * run log a line in calls, change the public fields and emit changed(), and the getters return
 * those fields. Nothing finishes by itself: a run stays recording or busy until the test calls
 * finish or fail, or the code under test calls cancel.
 */
#pragma once

#include "core/setup/SetupTester.h"

#include <QStringList>

namespace kestrelink::test {

// A test session that only records what it was asked and shows what the test sets, so the
// setup's rules can be driven without a microphone or a provider.
class FakeSetupTester final : public SetupTester {
public:
    double level() const override { return shownLevel; }
    bool recording() const override { return isRecording; }
    bool busy() const override { return isBusy; }
    bool heardAudio() const override { return heard; }
    QString result() const override { return shownResult; }
    std::optional<QString> error() const override { return shownError; }

    void startMicrophoneTest() override
    {
        calls << QStringLiteral("start");
        shownResult.clear();
        shownError.reset();
        isRecording = true;
        Q_EMIT changed();
    }
    // Recording gives way to busy here, and no result appears until finish publishes one.
    void stopAndTranscribe(const QString& modelID) override
    {
        calls << QStringLiteral("transcribe ") + modelID;
        isRecording = false;
        isBusy = true;
        Q_EMIT changed();
    }
    // An earlier shownError stays in place here, unlike in startMicrophoneTest, which resets it.
    void testRewrite(const QString& text, const QString& instruction) override
    {
        calls << QStringLiteral("rewrite ") + text + QStringLiteral(" | ") + instruction;
        shownResult.clear();
        isBusy = true;
        Q_EMIT changed();
    }
    // Ends the run but keeps shownResult and shownError; clearResult and clearError remove those.
    void cancel() override
    {
        calls << QStringLiteral("cancel");
        isRecording = false;
        isBusy = false;
        Q_EMIT changed();
    }
    void clearResult() override
    {
        shownResult.clear();
        Q_EMIT changed();
    }
    void clearError() override
    {
        shownError.reset();
        Q_EMIT changed();
    }

    // What a finished test publishes.
    void finish(const QString& result)
    {
        isBusy = false;
        isRecording = false;
        shownResult = result;
        Q_EMIT changed();
    }
    void fail(const QString& error)
    {
        isBusy = false;
        isRecording = false;
        shownError = error;
        Q_EMIT changed();
    }
    // No method here sets heard back to false, so one call lasts for the rest of the test.
    void hear()
    {
        heard = true;
        Q_EMIT changed();
    }

    double shownLevel = 0;
    bool isRecording = false;
    bool isBusy = false;
    bool heard = false;
    QString shownResult;
    std::optional<QString> shownError;
    QStringList calls;
};

} // namespace kestrelink::test
