#pragma once

#include "core/shell/HotkeyChord.h"
#include "core/shell/MenuKeyEquivalent.h"

#include <QList>
#include <QString>

#include <optional>

namespace kestrelink {

// The dictation controller's state as the shell shows it.
enum class DictationMenuState { idle, recording, error, transcribing, completed };

// What a status-menu entry does when chosen.
enum class StatusMenuAction {
    none,
    openLibrary,
    toggleMeetingPause,
    stopMeetingRecording,
    toggleAssistant,
    toggleScreenshotAssistant,
    toggleDirectDictation,
    openSettings,
    checkForUpdates,
    quitApp,
};

struct StatusMenuEntry {
    bool isSeparator = false;
    QString title;
    StatusMenuAction action = StatusMenuAction::none;
    std::optional<MenuKeyEquivalent> keyEquivalent;
    // The global shortcut the entry's action has, whatever its key, and its text as the
    // shortcut's field shows it: a menu shows that in full beside the entry. None when unset.
    std::optional<HotkeyChord> shortcut;
    QString shortcutText;
    // Symbol name of the entry's image; empty for none.
    QString symbol;
    bool enabled = true;

    friend bool operator==(const StatusMenuEntry&, const StatusMenuEntry&) = default;
};

// Everything the menu shows, read at the moment it is built.
struct StatusMenuInput {
    bool hasCompletedOnboarding = false;
    bool meetingRecording = false;
    bool meetingPaused = false;
    bool meetingStopping = false;
    DictationMenuState dictation = DictationMenuState::idle;
    HotkeyChord assistantShortcut;
    HotkeyChord screenshotShortcut;
    HotkeyChord dictationShortcut;
};

// The whole status menu, built anew each time something it shows changes.
QList<StatusMenuEntry> buildStatusMenuModel(const StatusMenuInput& input, const KeyLabelLookup& labels);

QString dictationMenuTitle(DictationMenuState state);
QString dictationMenuSymbol(DictationMenuState state);

// The tray item's accessible label and its tooltip for the meeting recording's state.
struct StatusItemTexts {
    QString accessibilityLabel;
    QString tooltip;
};
StatusItemTexts statusItemTexts(bool meetingRecording, bool meetingPaused);

} // namespace kestrelink
