#pragma once

#include "core/ai/AIProvider.h"
#include "core/settings/ModelChoice.h"

#include <QWidget>

#include <functional>
#include <map>

class QLabel;

namespace kestrelink {

class ChoiceRow;
class SettingsManager;

// A badge: a short semibold text on a capsule of its colour at 15 %.
class ModelBadge : public QWidget {
    Q_OBJECT
public:
    ModelBadge(const ModelChoice::Badge& badge, QWidget* parent = nullptr);

    const ModelChoice::Badge& badge() const { return m_badge; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ModelChoice::Badge m_badge;
};

// The text model choice inside the selected provider's section: the heading, where the
// assistant's model is chosen instead, one row per model with its badge and price, and for
// Gemini the free-tier note with its pricing link. Picking a row sets the text model only.
class ModelChoiceBlock : public QWidget {
    Q_OBJECT
public:
    ModelChoiceBlock(AIProvider provider, SettingsManager& settings, std::function<void(const QUrl&)> openURL,
                     QWidget* parent = nullptr);

    AIProvider provider() const { return m_provider; }
    ChoiceRow* row(const QString& modelID) const;
    QLabel* price(const QString& modelID) const;
    ModelBadge* badge(const QString& modelID) const;
    QLabel* freeTierNote() const { return m_note; }

private:
    struct RowParts {
        ChoiceRow* row = nullptr;
        ModelBadge* badge = nullptr;
        QLabel* price = nullptr;
    };
    void refreshSelection();

    AIProvider m_provider;
    SettingsManager& m_settings;
    std::map<QString, RowParts> m_rows;
    QLabel* m_note = nullptr;
};

} // namespace kestrelink
