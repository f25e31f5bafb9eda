#pragma once

#include "app/capture/SetupAudioSession.h"
#include "core/assistant/QuickAction.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace kestrelink {

class AIServiceManager;
class QuickActionChip;
class QuickActionEditorModel;
class SettingsManager;
class WorkingControlFocus;

// The sheet in which one quick action is created or changed: name, icon, colour and
// instructions, a live preview of the button, and a test run of the instructions on a sample
// with the writing provider and model selected in the settings. It builds the finished action
// and hands it to `onSave`; what saving means, and closing the sheet, is up to its creator.
// Escape cancels; Return saves while Save is enabled, except in the instructions, where it
// starts a new line. Each opening is a new sheet with a new test session; a test still
// running when the sheet hides is cancelled.
class QuickActionEditorView : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 480;
    static constexpr int sheetHeight = 660;

    // `action` is the action to edit, none for a new one. The test run talks to the
    // providers through `ai`.
    QuickActionEditorView(std::optional<QuickAction> action, AIServiceManager& ai, SettingsManager& settings,
                          SetupAudioSession::Options testOptions = {}, QWidget* parent = nullptr);
    ~QuickActionEditorView() override;

    std::function<void(const QuickAction& action)> onSave;
    std::function<void()> onCancel;

    QuickActionEditorModel& model() const { return *m_model; }
    SetupAudioSession& test() const { return *m_test; }

    // Hands the finished action to `onSave`; nothing while Save is not allowed.
    void save();
    void runTest();
    void cancelTest();
    // A shown answer goes when the instructions or the sample change; a shown error stays.
    void resetTest();

    QLabel* titleLabel() const { return m_title; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveButton() const { return m_save; }
    QLineEdit* nameField() const { return m_nameField; }
    // One cell per icon choice, in their order; the selected one is checked.
    const QList<QAbstractButton*>& iconCells() const { return m_iconCells; }
    // One swatch per colour preset, in their order; the selected one is checked.
    const QList<QAbstractButton*>& colorSwatches() const { return m_colorSwatches; }
    QPlainTextEdit* promptEditor() const { return m_promptEditor; }
    QLineEdit* sampleField() const { return m_sampleField; }
    QPushButton* testButton() const { return m_testButton; }
    QPushButton* cancelTestButton() const { return m_cancelTest; }
    QLabel* resultLabel() const { return m_result; }
    QLabel* errorLabel() const { return m_error; }
    QuickActionChip* preview() const { return m_preview; }

public Q_SLOTS:
    void reject() override;

protected:
    void hideEvent(QHideEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QWidget* makeHeader();
    QWidget* makeForm();
    QWidget* makeIconGrid();
    QWidget* makeColorRow();
    QWidget* makeTestSection();
    void refresh();
    void refreshTest();

    QuickActionEditorModel* m_model;
    std::unique_ptr<SetupAudioSession> m_test;
    QLabel* m_title = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
    QLineEdit* m_nameField = nullptr;
    QList<QAbstractButton*> m_iconCells;
    QList<QAbstractButton*> m_colorSwatches;
    QPlainTextEdit* m_promptEditor = nullptr;
    QLineEdit* m_sampleField = nullptr;
    QPushButton* m_testButton = nullptr;
    QPushButton* m_cancelTest = nullptr;
    QLabel* m_result = nullptr;
    QLabel* m_error = nullptr;
    QuickActionChip* m_preview = nullptr;
    // "Test", disabled while it runs, keeps the focus's place: the sheet's Save and Cancel would
    // take it otherwise.
    WorkingControlFocus* m_workingFocus;
};

} // namespace kestrelink
