#pragma once

#include <QString>

namespace kestrelink {

// Whether the system lets the program use something. On this desktop a permission is either
// authorized or restricted (the device or session does not allow it); nothing is ever asked.
enum class PermissionStatus { notDetermined, restricted, denied, authorized };

// The permissions the guided setup and the readiness page show.
enum class SetupPermissionKind { microphone, accessibility, screenAndSystemAudio, speechRecognition };

// The accent of a permission row.
enum class SetupColor { orange, cyan, purple, mint };

// One permission row: what it is for, whether it is granted, and the button shown while not.
struct SetupPermission {
    SetupPermissionKind kind = SetupPermissionKind::microphone;
    QString title;
    QString detail;
    QString icon;
    SetupColor color = SetupColor::orange;
    bool allowed = false;
    QString actionTitle;

    friend bool operator==(const SetupPermission&, const SetupPermission&) = default;
};

} // namespace kestrelink
