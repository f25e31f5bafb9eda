#pragma once

#include "app/setup/SetupServices.h"
#include "core/setup/SetupPermission.h"

#include <QDialog>
#include <QPointer>
#include <QScrollArea>

#include <map>
#include <memory>

class QAbstractButton;

class QLabel;
class QVBoxLayout;

namespace kestrelink {

class MicrophoneCheckContent;
class OnboardingView;
class ReadinessModel;
class SetupAudioSession;
class SetupPermissionRow;

// The "Setup & readiness" settings page: the permissions the program relies on, a microphone
// check, when a practice last succeeded, and the guided setup run again in a sheet. The
// library is left as it is.
class SetupReadinessPane : public QScrollArea {
    Q_OBJECT
public:
    explicit SetupReadinessPane(const SetupServices& services, QWidget* parent = nullptr);
    ~SetupReadinessPane() override;

    ReadinessModel& model() const { return *m_model; }
    SetupAudioSession& audio() const { return *m_audio; }
    MicrophoneCheckContent& microphoneCheck() const { return *m_check; }
    SetupPermissionRow* row(SetupPermissionKind kind) const;
    QList<SetupPermissionRow*> rows() const;
    QWidget& errorRow() const { return *m_errorRow; }
    QWidget& lastPractice() const { return *m_lastPractice; }
    QAbstractButton& runSetupButton() const { return *m_runSetup; }
    // The replayed guided setup while its sheet is open.
    OnboardingView* guidedSetup() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void rebuildRows();
    void act(SetupPermissionKind kind);
    void runGuidedSetup();

    SetupServices m_services;
    std::unique_ptr<SetupAudioSession> m_audio;
    std::unique_ptr<ReadinessModel> m_model;
    QVBoxLayout* m_rowsLayout;
    std::map<SetupPermissionKind, SetupPermissionRow*> m_rows;
    MicrophoneCheckContent* m_check;
    QWidget* m_errorRow;
    QLabel* m_errorText = nullptr;
    QWidget* m_lastPractice;
    QLabel* m_lastPracticeText = nullptr;
    QAbstractButton* m_runSetup;
    QPointer<QDialog> m_setupSheet;
};

} // namespace kestrelink
