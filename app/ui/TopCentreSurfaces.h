#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>

class QWidget;

namespace kestrelink {

// The program's surfaces that open at the top centre of the screen: the assistant and
// dictation panels report their windows here, with the part of the screen each draws on, so
// that the meeting pill, which sits at the same place, can step aside while they show and
// never cover them.
class TopCentreSurfaces : public QObject {
    Q_OBJECT
public:
    // Where a shown surface draws, in global device-independent coordinates.
    using Footprint = std::function<QRect()>;

    static TopCentreSurfaces& shared();

    // Follows the window's showing, hiding, moving and resizing for as long as it exists. A
    // window that draws on only a part of itself says which through `footprint`; without one
    // the whole window counts.
    void track(QWidget* window, Footprint footprint = {});
    bool anyShown() const;
    // The footprints of the surfaces on screen now.
    QList<QRect> shownFootprints() const;
    // A shown surface now draws elsewhere, without having moved or resized its window.
    void footprintChanged();

Q_SIGNALS:
    // A surface showed, hid, or changed where it draws.
    void changed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Surface {
        QPointer<QWidget> window;
        Footprint footprint;
    };

    QList<Surface> m_surfaces;
};

} // namespace kestrelink
