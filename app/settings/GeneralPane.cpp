/*
 * Builds the General settings page from top to bottom in its constructor and then keeps it in step
 * with a GeneralPaneModel. Input goes from a control to the model, or straight to the
 * launch-at-login object; the model's changed signal runs refresh(), which writes the warnings,
 * the accessibility status and the switches back into the widgets. Failed hotkey registrations
 * enter through the model too, so they reach the rows by the same path. The sections must be built
 * before refresh() first runs, because it uses most of their widgets without a null check.
 */
#include "app/settings/GeneralPane.h"

#include "app/hotkeys/HotkeyRecorderView.h"
#include "app/hotkeys/HotkeyService.h"
#include "app/ui/RevealWhenShown.h"
#include "app/ui/SettingsForm.h"
#include "app/settings/StatusLabel.h"
#include "app/settings/ToggleSwitch.h"
#include "app/ui/AccessibilityCheck.h"
#include "app/ui/AppAccentColor.h"
#include "app/ui/ApplicationActivation.h"
#include "app/ui/PanelFonts.h"
#include "app/ui/SymbolIcon.h"
#include "app/ui/SystemColors.h"
#include "core/common/PlatformTexts.h"
#include "core/settings/GeneralPaneModel.h"
#include "core/shell/LaunchAtLogin.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrelink {

namespace {

struct ShortcutRowText {
    RegisteredHotkey kind;
    const char* symbol;
    const char* title;
    const char* subtitle;
};

// The order here is the order of the rows on the page. Each kind becomes a key of m_rows, so a
// kind listed twice would leave its first row without updates.
constexpr ShortcutRowText shortcutRows[] = {
    {RegisteredHotkey::assistant, "sparkles", "Open assistant", "Rewrite or translate selected text"},
    {RegisteredHotkey::dictation, "mic", "Start/stop dictation", "Turn your voice into text"},
    {RegisteredHotkey::screenshot, "viewfinder", "Ask about screen", "Capture an area and translate or ask about it"},
};

// The 32-point tile behind a shortcut row's symbol.
class IconTile : public QWidget {
public:
    IconTile(const QString& symbol, QWidget* parent)
        : QWidget(parent)
        , m_symbol(symbol)
    {
        setFixedSize(32, 32);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Asked for at each paint rather than kept, so the tile and the symbol use the same
        // current accent colour, the tile at 10 % of its strength.
        QColor fill = appAccentColor();
        fill.setAlphaF(0.1f);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(tile, fill);
        // A 15-point symbol in a 32-point tile leaves 17 points, so an offset of 8.5 centres it.
        // The pixel ratio lets the pixmap match the screen's density.
        painter.drawPixmap(QPointF(8.5, 8.5), SymbolIcon::pixmap(m_symbol, 15, appAccentColor(), devicePixelRatioF()));
    }

private:
    QString m_symbol;
};

// The text is both the visible label and the name given to the switch. The two widgets are made
// without a parent and handed to the section's row.
ToggleSwitch* toggleRow(SettingsSection* section, const QString& text)
{
    auto* label = new QLabel(text);
    auto* toggle = new ToggleSwitch(text);
    section->addLabeledRow(label, toggle);
    return toggle;
}

} // namespace

// Uses no state of the page, which is why it can be static. The widget comes back without a
// parent, so the caller has to put it into a layout or own it some other way.
QWidget* GeneralPane::shortcutLabel(const QString& symbol, const QString& title, const QString& subtitle)
{
    auto* label = new QWidget;
    auto* row = new QHBoxLayout(label);
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(10);
    row->addWidget(new IconTile(symbol, label), 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(new QLabel(title, label));
    QLabel* detail = SettingsStyle::caption(subtitle, label);
    SettingsStyle::setTextColor(detail, SettingsStyle::secondaryText());
    texts->addWidget(detail);
    // The stretch gives the texts all the width that the tile leaves.
    row->addLayout(texts, 1);
    return label;
}

GeneralPane::GeneralPane(const SettingsPageServices& services, QWidget* parent)
    : QWidget(parent)
    , m_services(withDefaults(services))
{
    // The shortcut store and the defaults are dereferenced here, so both must be set once
    // withDefaults() has run. The launch-at-login pointer is passed as it is and may be null.
    GeneralPaneModel::Dependencies dependencies{*m_services.shortcuts, *m_services.defaults, {},
                                                m_services.launchAtLogin};
    dependencies.checkAccessibility = accessibilityCheck(m_services.isAccessibilityTrusted);
    m_model = new GeneralPaneModel(std::move(dependencies), this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_form = new SettingsForm(this);
    layout->addWidget(m_form);

    // The icon picker and the meeting detection settings are optional: each appears only if the
    // services carry a function that makes it.
    if (m_services.makeAppIconPicker) {
        SettingsSection* icon = m_form->addSection(QStringLiteral("App icon"));
        QWidget* picker = m_services.makeAppIconPicker();
        QWidget* row = SettingsStyle::row();
        row->layout()->addWidget(picker);
        icon->addRow(row);
    }
    if (m_services.makeMeetingDetectionSettings)
        m_form->addCustomSection(m_services.makeMeetingDetectionSettings());
    addPermissionsSection();
    addShortcutsSection();

    SettingsSection* meetings = m_form->addSection(QStringLiteral("Meetings"));
    m_autoSummarize = toggleRow(meetings, QStringLiteral("Summarize meetings automatically"));
    meetings->setFooter(QStringLiteral("Notes are written as soon as the transcript is ready, using your selected "
                                       "AI provider. Turn this off to summarize only when you press Create summary."));
    connect(m_autoSummarize, &ToggleSwitch::toggled, m_model, &GeneralPaneModel::setAutoSummarize);

    // Without a launch-at-login object there is no Startup section and m_launchAtLogin stays null,
    // which refresh() checks before it touches the switch.
    if (m_services.launchAtLogin) {
        // The desktop's autostart entry needs no approval, so the approval row never shows.
        SettingsSection* startup = m_form->addSection(QStringLiteral("Startup"));
        m_launchAtLogin = toggleRow(startup, QStringLiteral("Launch at login"));
        // Captured by itself and used as the connection's context object, so Qt drops the
        // connection when that object is destroyed.
        LaunchAtLogin* login = m_services.launchAtLogin;
        // However the switch is turned (a click, Space, an assistive tool's toggle action), the entry
        // follows; the page's own refresh sets it with its signals blocked.
        connect(m_launchAtLogin, &ToggleSwitch::toggled, login, [login](bool enabled) { login->setIsEnabled(enabled); });
    }

    if (HotkeyService* hotkeys = m_services.hotkeys) {
        const auto publish = [this](const HotkeyService::RegistrationStatus& status) {
            m_model->setRegistrationFailures(status.failures());
        };
        // statusChanged tells of later changes only, so the failures known by now are published by
        // hand. The model is not connected to refresh() yet; the direct call further down shows
        // them.
        publish(hotkeys->status());
        connect(hotkeys, &HotkeyService::statusChanged, this, publish);
    }
    connect(m_model, &GeneralPaneModel::changed, this, &GeneralPane::refresh);
    // The permission is granted outside this application, so coming back to it is the moment to
    // look again.
    connect(m_services.activation, &ApplicationActivation::becameActive, m_model, &GeneralPaneModel::refreshStatus);
    // Fills the widgets from what the model holds now. The status is brought up to date after
    // that, and what changes comes back through the changed signal connected above.
    refresh();
    m_model->refreshStatus();
}

GeneralPane::~GeneralPane() = default;

// Lays out the name with its status, the reason for the permission and a hidden message line, with
// the button beside them. The status gets its content in refresh().
void GeneralPane::addPermissionsSection()
{
    SettingsSection* permissions = m_form->addSection(QStringLiteral("Permissions"));
    auto* label = new QWidget;
    auto* lines = new QVBoxLayout(label);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    auto* first = new QHBoxLayout;
    first->setSpacing(8);
    first->addWidget(new QLabel(QStringLiteral("Accessibility"), label));
    m_accessibilityStatus = new StatusLabel(label);
    m_accessibilityStatus->setTextFont(panelFont(11, QFont::Medium));
    first->addWidget(m_accessibilityStatus);
    first->addStretch(1);
    lines->addLayout(first);
    QLabel* need = SettingsStyle::caption(QStringLiteral("Needed to capture and insert text in other apps"), label);
    SettingsStyle::setTextColor(need, SettingsStyle::secondaryText());
    lines->addWidget(need);
    // One label with two uses: an orange error when the desktop settings cannot be opened, and a
    // plain line once the permission is granted. refresh() tells the two apart by the text.
    m_instructions = SettingsStyle::caption(QString(), label);
    SettingsStyle::setTextColor(m_instructions, systemColor(SystemColor::orange));
    m_instructions->hide();
    lines->addWidget(m_instructions);
    revealWhenShown(*m_form, *m_instructions);

    m_openSettings = new QPushButton(PlatformTexts::openSettingsButton());
    permissions->addLabeledRow(label, m_openSettings);
    connect(m_openSettings, &QPushButton::clicked, this, [this] {
        // The page never asks for the permission itself; it only sends the user there.
        const auto opened = m_services.openDesktopSettings(platform::DesktopSettingsPage::accessibility);
        // On failure the result carries the text to show. A later success empties and hides the
        // line, so an old error does not stay behind.
        m_instructions->setText(opened ? QString() : opened.error());
        m_instructions->setVisible(!opened);
    });
}

// Makes one row for each entry of shortcutRows, with the label and the recorder on one line and a
// hidden warning under it. The recorder and the warning go into m_rows, where refresh() and the
// accessors find them by kind.
void GeneralPane::addShortcutsSection()
{
    SettingsSection* shortcuts = m_form->addSection(QStringLiteral("Keyboard Shortcuts"));
    for (const ShortcutRowText& shortcutRow : shortcutRows) {
        auto* row = new QWidget;
        auto* stack = new QVBoxLayout(row);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(4);
        auto* line = new QHBoxLayout;
        QWidget* label = shortcutLabel(QString::fromLatin1(shortcutRow.symbol), QString::fromUtf8(shortcutRow.title),
                                       QString::fromUtf8(shortcutRow.subtitle));
        line->addWidget(label, 1);
        auto* recorder = new HotkeyRecorderView(*m_services.shortcuts, shortcutRow.kind, row);
        recorder->setAccessibleName(QString::fromUtf8(shortcutRow.title));
        // Copied because the callback runs long after the loop and needs nothing but the kind.
        const RegisteredHotkey kind = shortcutRow.kind;
        recorder->setOnChange([this, kind](Shortcut shortcut) { m_model->applyShortcut(kind, shortcut); });
        line->addWidget(recorder, 0, Qt::AlignVCenter);
        stack->addLayout(line);
        auto* warning = SettingsStyle::caption(QString(), row);
        SettingsStyle::setTextColor(warning, systemColor(SystemColor::orange));
        warning->hide();
        stack->addWidget(warning);
        revealWhenShown(*m_form, *warning);
        shortcuts->addRow(row);
        m_rows[kind] = ShortcutRow{recorder, warning};
    }
    shortcuts->setFooter(QStringLiteral("Click a shortcut to change it. Press Escape to cancel. Dictation inserts "
                                        "text in your current app and copies it to the clipboard."));
}

// Writes in one direction, from the model to the widgets, so it can run any number of times
// without changing a setting.
void GeneralPane::refresh()
{
    for (auto& [kind, row] : m_rows) {
        // No message means no conflict: the text is emptied and the line hidden, so a solved
        // conflict leaves no old words behind.
        const std::optional<QString> message = m_model->shortcutMessage(kind);
        row.warning->setText(message.value_or(QString()));
        row.warning->setVisible(message.has_value());
    }

    // Has three states. Without a value the status is hidden, and the button and the message line
    // stay as they are; true shows Granted in green, false Not granted in orange.
    const std::optional<bool> trusted = m_model->hasAccessibility();
    m_accessibilityStatus->setVisible(trusted.has_value());
    if (trusted) {
        const QColor color = systemColor(*trusted ? SystemColor::green : SystemColor::orange);
        const QString symbol = *trusted ? QStringLiteral("checkmark.circle.fill") : QStringLiteral("exclamationmark.triangle.fill");
        const QString text = *trusted ? QStringLiteral("Granted") : QStringLiteral("Not granted");
        m_accessibilityStatus->setStatus(symbol, color, text, color);
        m_accessibilityStatus->setAccessibleName(*trusted ? QStringLiteral("Accessibility permission granted")
                                                          : QStringLiteral("Accessibility permission not granted"));
        // Granted, there is nothing to open: the button goes, and the line says so as plain
        // reassurance. Directions to grant it are stale by then.
        m_openSettings->setVisible(!*trusted);
        if (*trusted) {
            m_instructions->setText(PlatformTexts::accessibilityAllowedInThisSession());
            SettingsStyle::setTextColor(m_instructions, SettingsStyle::secondaryText());
            m_instructions->show();
        } else {
            SettingsStyle::setTextColor(m_instructions, systemColor(SystemColor::orange));
            // Once the permission is gone, only the line that says it was granted is out of date.
            // An error from the button has a different text and stays visible.
            if (m_instructions->text() == PlatformTexts::accessibilityAllowedInThisSession())
                m_instructions->hide();
        }
    }

    // Keeps setChecked() from emitting toggled, which would send the value just read back to the
    // model as if the user had chosen it.
    const QSignalBlocker summarizeBlocker(m_autoSummarize);
    m_autoSummarize->setChecked(m_model->autoSummarize());
    if (m_launchAtLogin) {
        const QSignalBlocker loginBlocker(m_launchAtLogin);
        // Reads the entry's real state rather than the last click, so a switch whose change did
        // not take effect goes back at the next refresh.
        m_launchAtLogin->setChecked(m_services.launchAtLogin->isEnabled());
    }
}

} // namespace kestrelink
