#pragma once

#include "app/capture/TextCaptureService.h"
#include "app/dictation/DirectDictationController.h"
#include "core/common/NotificationCenter.h"
#include "core/library/LibraryStore.h"
#include "core/settings/SettingsManager.h"
#include "core/settings/UserDefaults.h"
#include "tests/dictation/DictationFakes.h"
#include "tests/support/ManualScheduler.h"
#include "tests/support/TestHelpers.h"
#include "tests/textcapture/TextCaptureFakes.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kestrelink::test {

// The doubles a dictation controller stands on: settings and a library in a folder of their
// own, the text-capture desktop, scripted AI and speech, and a scheduler the test runs.
struct DictationDoubles {
    DictationDoubles() { store = std::make_unique<LibraryStore>(folder.filePath(QStringLiteral("Library"))); }

    // A controller's dependencies on these doubles, with `microphone` as its recorder.
    DirectDictationController::Dependencies dependencies(std::unique_ptr<DictationMicrophone> microphone)
    {
        DirectDictationController::Dependencies d;
        d.store = store.get();
        d.settings = &settings;
        d.textCapture = &textCapture;
        d.frontApplications = &front;
        d.textModels = &ai;
        d.cloudTranscriber = &transcribers;
        d.onDeviceTranscriber = std::make_shared<ScriptedTranscribers::OnDevice>(transcribers);
        d.prewarm = [](AIProvider) { return QtFuture::makeReadyFuture(); };
        d.microphone = std::move(microphone);
        d.livePreview = speech.backends(&scheduler);
        d.scheduler = &scheduler;
        return d;
    }

    QTemporaryDir folder;
    UserDefaults defaults{QStringLiteral("dictation"), folder.filePath(QStringLiteral("config"))};
    NotificationCenter notifications;
    SettingsManager settings{defaults, notifications};
    std::unique_ptr<LibraryStore> store;

    const platform::RunningApplication editor = makeApplication(4242, 0x100, QStringLiteral("Editor"));
    FakeTextCaptureClock clock;
    FakeFrontApplicationTracker front;
    FakeAccessibilityReader accessibility;
    FakeClipboard clipboard;
    FakeKeySynthesizer keys;
    TextCaptureService textCapture{{front, accessibility, clipboard, keys, clock}};

    // The field's selection at the start is read on a thread of its own; its answer lands here.
    void settleSelectionRead()
    {
        ASSERT_TRUE(waitUntil([&] { return !textCapture.isReadingFocusedField(); }, std::chrono::seconds(30)));
    }

    ScriptedTextModels ai;
    ScriptedTranscribers transcribers;
    ScriptedSpeech speech;
    ManualScheduler scheduler;
};

// A dictation controller over those doubles, walked through its states the way a user's
// dictation goes: for the views and hosts that follow it. Cloud transcription, no clean-up: a
// transcript is pasted as it comes.
class DictationControllerRig : public DictationDoubles {
public:
    static constexpr auto settle = std::chrono::milliseconds(120);
    static constexpr auto completedDisplay = std::chrono::milliseconds(900);
    static constexpr auto errorDisplay = std::chrono::milliseconds(3000);

    DictationControllerRig()
    {
        settings.setSelectedDictationModel(QStringLiteral("gpt-4o-mini-transcribe"));
        settings.setDictationCleanupEnabled(false);
        front.front = editor;
        auto mic = std::make_unique<FakeMicrophone>();
        microphone = mic.get();
        controller = std::make_unique<DirectDictationController>(dependencies(std::move(mic)));
    }

    static void pump()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    DictationState::Kind kind() const { return controller->state().kind; }

    void record()
    {
        controller->toggle();
        settleSelectionRead();
        microphone->answerStart();
        ASSERT_EQ(kind(), DictationState::Kind::recording);
    }
    void level(double value) { microphone->level(value); }
    // Stops the take: transcribing, with the transcription asked for.
    void stop()
    {
        controller->toggle();
        ASSERT_EQ(kind(), DictationState::Kind::transcribing);
        scheduler.fire(settle);
    }
    void transcribe(const TranscriptResult& result)
    {
        ASSERT_FALSE(transcribers.cloud.empty());
        transcribers.cloud.back().answer(result);
        pump();
    }
    // The words are pasted and the dictation shows its result.
    void complete(const QString& text = QStringLiteral("Hello there."))
    {
        transcribe(text);
        clock.advance(std::chrono::seconds(1));
        pump();
        ASSERT_EQ(kind(), DictationState::Kind::completed);
    }
    // A transcription that fails for good: the error, with the recording kept for a retry. Its
    // words are short, so that the strips show them whole.
    void failKeepingAudio()
    {
        transcribe(std::unexpected(TranscriptionFailure{AIServiceError::apiError(QStringLiteral("bad"))}));
        ASSERT_EQ(kind(), DictationState::Kind::error);
        ASSERT_TRUE(controller->hasKeptAudio());
    }
    // A take too short to keep: "No speech was detected." with nothing saved.
    void failWithoutAudio()
    {
        microphone->shortTake = true;
        controller->toggle();
        microphone->shortTake = false;
        ASSERT_EQ(kind(), DictationState::Kind::error);
        ASSERT_FALSE(controller->hasKeptAudio());
    }

    FakeMicrophone* microphone = nullptr;
    std::unique_ptr<DirectDictationController> controller;
};

} // namespace kestrelink::test
