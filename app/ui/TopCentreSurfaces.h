#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

namespace kestrelink {

// The program's surfaces that open at the top centre of the screen: the assistant and
// dictation panels report their windows here, and the meeting pill, which sits at the same
// place, steps aside while any of them shows, so the two never overlap.
class TopCentreSurfaces : public QObject {
    Q_OBJECT
public:
    static TopCentreSurfaces& shared();

    // Follows the window's showing and hiding for as long as it exists.
    void track(QWidget* window);
    bool anyShown() const;

Q_SIGNALS:
    void shownChanged(bool anyShown);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void update();

    QList<QPointer<QWidget>> m_windows;
    bool m_anyShown = false;
};

} // namespace kestrelink
