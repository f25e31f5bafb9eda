/*
 * Lays out one permission as a tinted symbol, a title with its detail and hint, and at the end
 * either the "Allowed" label or the action button. The constructor creates the widgets and
 * refresh() fills them from the stored permission, at first and again whenever setPermission()
 * brings a different one. The hint is handled apart from this: setHint() decides whether it shows,
 * and refresh() can only hide it.
 */
#include "app/setup/SetupPermissionRow.h"

#include "app/setup/SetupStyle.h"
#include "app/ui/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

// The permission's symbol centred on a tile of its colour at 12 %.
class PermissionTile : public QWidget {
public:
    explicit PermissionTile(QWidget* parent)
        : QWidget(parent)
    {
        setFixedSize(52, 52);
    }
    // Nothing is set at construction; the row's first refresh() supplies symbol and colour before
    // the tile is painted.
    void setSymbol(const QString& symbol, const QColor& color)
    {
        m_symbol = symbol;
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 14, 14);
        // The colour is copied before its alpha is lowered, because the symbol below is drawn with
        // the full colour.
        QColor fill = m_color;
        fill.setAlphaF(0.12f);
        painter.fillPath(tile, fill);
        constexpr int size = 22;
        // Centres the symbol: in the 52 pixel tile, (52 - 22) / 2 leaves 15 pixels on each side.
        painter.drawPixmap(QPointF((width() - size) / 2.0, (height() - size) / 2.0),
                           SymbolIcon::pixmap(m_symbol, size, m_color, devicePixelRatioF()));
    }

private:
    QString m_symbol;
    QColor m_color;
};

} // namespace

SetupPermissionRow::SetupPermissionRow(const SetupPermission& permission, std::function<void()> action,
                                       QWidget* parent)
    : QWidget(parent)
    , m_permission(permission)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 10, 0, 10);
    row->setSpacing(16);
    m_tile = new PermissionTile(this);
    row->addWidget(m_tile, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(5);
    m_title = SetupStyle::text(permission.title, SetupStyle::bodySize, this, QFont::DemiBold);
    m_detail = SetupStyle::secondary(permission.detail, SetupStyle::calloutSize, this);
    m_hint = SetupStyle::text(QString(), SetupStyle::captionSize, this);
    SetupStyle::setTextColor(m_hint, SetupStyle::orange());
    // Has to start hidden here, since the refresh() below never shows or hides it for a permission
    // that is not yet allowed.
    m_hint->hide();
    texts->addWidget(m_title);
    texts->addWidget(m_detail);
    texts->addWidget(m_hint);
    row->addLayout(texts, 1);

    QLabel* allowedText = nullptr;
    m_allowed = SetupStyle::symbolLabel(QStringLiteral("checkmark.circle.fill"), QStringLiteral("Allowed"),
                                        SetupStyle::mint(), SetupStyle::calloutSize, this, &allowedText);
    allowedText->setWordWrap(false);
    SetupStyle::setTextColor(allowedText, SetupStyle::mint());
    row->addWidget(m_allowed, 0, Qt::AlignVCenter);

    m_button = new QPushButton(this);
    m_button->setMinimumHeight(30);
    m_button->setCursor(Qt::PointingHandCursor);
    // The connection owns the action, so it lives as long as the button does. An empty function is
    // allowed and makes the click do nothing.
    connect(m_button, &QPushButton::clicked, this, [action = std::move(action)] {
        if (action)
            action();
    });
    row->addWidget(m_button, 0, Qt::AlignVCenter);
    refresh();
}

void SetupPermissionRow::setPermission(const SetupPermission& permission)
{
    // An equal permission leaves the row untouched, including a button visibility that a caller
    // set through actionButton().
    if (permission == m_permission)
        return;
    m_permission = permission;
    refresh();
}

void SetupPermissionRow::setHint(const QString& hint)
{
    m_hint->setText(hint);
    // The text is kept even when the permission is allowed and the hint stays hidden. Losing the
    // permission later does not bring it back; that takes another setHint().
    m_hint->setVisible(!hint.isEmpty() && !m_permission.allowed);
}

void SetupPermissionRow::refresh()
{
    // The cast holds because the constructor puts a PermissionTile in m_tile and nothing else is
    // assigned to it. The member has the plain type as the tile class is local to this file.
    static_cast<PermissionTile*>(m_tile)->setSymbol(m_permission.icon, SetupStyle::color(m_permission.color));
    m_title->setText(m_permission.title);
    m_detail->setText(m_permission.detail);
    // The label and the button take opposite values of the same flag, so after a refresh one of
    // them is shown and the other is not.
    m_allowed->setVisible(m_permission.allowed);
    m_button->setVisible(!m_permission.allowed);
    m_button->setText(m_permission.actionTitle);
    // The button says what it does for this permission to assistive tools.
    m_button->setAccessibleName(m_permission.actionTitle);
    m_button->setAccessibleDescription(m_permission.title);
    if (m_permission.allowed)
        m_hint->hide();
    setAccessibleName(m_permission.title);
}

} // namespace kestrelink
