#include "app/library/QuestionBox.h"

#include "app/library/LibraryControls.h"
#include "app/ui/DarkAppearance.h"
#include "app/ui/FocusRing.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/PanelLabels.h"
#include "app/ui/SymbolButton.h"
#include "app/ui/SymbolIcon.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>

namespace kestrelink {

namespace {

// The box sits 24 points in from the sides and 12 from the top and bottom of the footer.
constexpr QMargins kOuter(24, 12, 24, 12);
constexpr int kRadius = 12;

} // namespace

QuestionBox::QuestionBox(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(kOuter.left() + 12, kOuter.top() + 12, kOuter.right() + 12, kOuter.bottom() + 12);
    row->setSpacing(12);
    row->addWidget(makeSymbol(QStringLiteral("sparkles"), 14, DarkAppearance::secondaryText(), this));
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("question"));
    m_field->setFrame(false);
    m_field->setFont(panelFont(13));
    makeBackgroundClear(m_field);
    row->addWidget(m_field, 1);
    m_send = new SymbolButton(QStringLiteral("arrow.up.circle.fill"), 22, Qt::white, this);
    m_send->setToolTip(QStringLiteral("Send"));
    m_send->setAccessibleName(QStringLiteral("Send"));
    m_send->hide();
    row->addWidget(m_send);
    // The field has no frame: the box shows where the focus is.
    FocusRing::showFor(*this, *m_field, kRadius, kOuter);

    connect(m_field, &QLineEdit::textEdited, this, &QuestionBox::questionEdited);
    connect(m_field, &QLineEdit::returnPressed, this, &QuestionBox::submitted);
    connect(m_send, &QAbstractButton::clicked, this, &QuestionBox::submitted);
}

void QuestionBox::setQuestion(const QString& question)
{
    if (m_field->text() != question)
        m_field->setText(question);
    // Any text at all, blank or not: a blank question is then refused by the chat.
    m_send->setVisible(!question.isEmpty());
}

void QuestionBox::setPlaceholder(const QString& placeholder)
{
    m_field->setPlaceholderText(placeholder);
    m_field->setAccessibleName(placeholder);
}

void QuestionBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect().marginsRemoved(kOuter)).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, kRadius, kRadius);
    painter.fillPath(path, whiteAt(0.035));
    painter.setPen(QPen(whiteAt(0.08), 1));
    painter.drawPath(path);
}

} // namespace kestrelink
