#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

class QAbstractButton;

namespace kestrelink {

// The keys of a group of exclusive choices (setup's cards, a page's tabs, a two-way switch):
// the group is one Tab stop, at the chosen member (the first enabled one while none is), and
// the arrow keys move within it, round from the last to the first, choosing as they go. Made
// once the members exist; it follows their checked and enabled states by itself.
class ExclusiveChoiceKeys : public QObject {
public:
    // `choose` is what an arrow's move does to the member it reaches; a click when empty.
    ExclusiveChoiceKeys(const QList<QAbstractButton*>& members, QObject* parent,
                        std::function<void(QAbstractButton&)> choose = {});

    // The member Tab stops at now.
    QAbstractButton* tabStop() const;
    // Puts the one Tab stop where the choice is; called by itself on every change of a member.
    void refresh();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Member {
        QPointer<QAbstractButton> button;
        Qt::FocusPolicy policy;
    };
    QAbstractButton* neighbour(const QAbstractButton* from, int step) const;

    QList<Member> m_members;
    std::function<void(QAbstractButton&)> m_choose;
};

} // namespace kestrelink
