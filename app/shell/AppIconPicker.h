#pragma once

#include "core/shell/AppIconStyle.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QGridLayout;
class QLabel;
class QPushButton;

namespace kestrelink {

class AppIconController;

// One style in the icon chooser: its preview, its name and a mark when it is the current one.
class AppIconTile : public QAbstractButton {
    Q_OBJECT
public:
    AppIconTile(AppIconStyle style, QWidget* parent = nullptr);

    AppIconStyle style() const { return m_style; }
    void setCurrent(bool current);
    bool isCurrent() const { return m_current; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void nextCheckState() override;

private:
    AppIconStyle m_style;
    bool m_current = false;
};

// The chooser the settings pages embed: the two collections, the current style's name and
// one tile per style of the shown collection.
class AppIconPicker : public QWidget {
    Q_OBJECT
public:
    explicit AppIconPicker(AppIconController& controller, QWidget* parent = nullptr);

    bool showMechanical() const { return m_showMechanical; }
    void setShowMechanical(bool show);

    QList<AppIconTile*> tiles() const { return m_tiles; }
    QLabel* currentLabel() const { return m_current; }
    QPushButton* originalButton() const { return m_original; }
    QPushButton* keyboardButton() const { return m_keyboard; }
    QWidget* collectionSwitch() const { return m_collection; }

    static QString captionText();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildTiles();
    void layOutTiles();
    void styleChanged(AppIconStyle style);

    AppIconController& m_controller;
    bool m_showMechanical = true;
    QWidget* m_collection;
    QPushButton* m_original;
    QPushButton* m_keyboard;
    QLabel* m_current;
    QWidget* m_grid;
    QGridLayout* m_gridLayout;
    QList<AppIconTile*> m_tiles;
    QPointer<QObject> m_tileKeys;
    int m_columns = 0;
};

} // namespace kestrelink
