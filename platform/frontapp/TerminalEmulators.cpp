/*
 * Sorts an application into a terminal family by looking up its lower-cased WM_CLASS names in two
 * fixed sets. Whole names are compared, so a terminal missing from both sets counts as no
 * terminal. The sets are built on first use and then only read.
 */
#include "platform/frontapp/TerminalEmulators.h"

#include <QSet>

namespace kestrelink::platform {

namespace {

// Entries must be lower case, since kindOf lowers the names before the lookup; one with a capital
// would never match. A terminal may need several entries, such as "kgx" and "org.gnome.console".
const QSet<QString>& withClipboardShortcuts()
{
    static const QSet<QString> names{
        QStringLiteral("gnome-terminal"), QStringLiteral("gnome-terminal-server"),
        QStringLiteral("konsole"), QStringLiteral("xfce4-terminal"),
        QStringLiteral("terminator"), QStringLiteral("tilix"), QStringLiteral("alacritty"),
        QStringLiteral("kitty"), QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("wezterm"), QStringLiteral("foot"), QStringLiteral("footclient"),
        QStringLiteral("qterminal"), QStringLiteral("lxterminal"),
        QStringLiteral("mate-terminal"), QStringLiteral("sakura"), QStringLiteral("terminology"),
        QStringLiteral("guake"), QStringLiteral("tilda"), QStringLiteral("yakuake"),
        QStringLiteral("cool-retro-term"), QStringLiteral("deepin-terminal"),
        QStringLiteral("kgx"), QStringLiteral("org.gnome.console"),
        QStringLiteral("org.gnome.ptyxis"), QStringLiteral("ptyxis"), QStringLiteral("st"),
        QStringLiteral("st-256color"), QStringLiteral("termite"), QStringLiteral("roxterm"),
        QStringLiteral("hyper"), QStringLiteral("tabby"), QStringLiteral("contour"),
        QStringLiteral("blackbox"), QStringLiteral("com.raggesilver.blackbox"),
        QStringLiteral("warp"), QStringLiteral("io.elementary.terminal"),
        QStringLiteral("pantheon-terminal"), QStringLiteral("x-terminal-emulator")};
    return names;
}

const QSet<QString>& withoutClipboardShortcuts()
{
    static const QSet<QString> names{
        QStringLiteral("xterm"), QStringLiteral("uxterm"), QStringLiteral("urxvt"),
        QStringLiteral("rxvt"), QStringLiteral("rxvt-unicode"), QStringLiteral("urxvtc"),
        QStringLiteral("eterm"), QStringLiteral("aterm"), QStringLiteral("mlterm"),
        QStringLiteral("xvt"), QStringLiteral("9term")};
    return names;
}

} // namespace

TerminalEmulators::Kind TerminalEmulators::kindOf(const RunningApplication& application)
{
    // Either name may be the known one, so both are tried. Lowering makes a class such as "XTerm"
    // match the entry "xterm".
    const QString names[] = {application.instanceName.toLower(),
                             application.className.toLower()};
    // The stricter family wins: a wrong guess there only costs a copy shortcut.
    for (const QString& name : names) {
        // Both names are checked against this set before the other is consulted: instance
        // "konsole" with class "XTerm" gives NoClipboardShortcuts, though the instance alone would
        // give ClipboardShortcuts.
        if (!name.isEmpty() && withoutClipboardShortcuts().contains(name))
            return Kind::NoClipboardShortcuts;
    }
    for (const QString& name : names) {
        if (!name.isEmpty() && withClipboardShortcuts().contains(name))
            return Kind::ClipboardShortcuts;
    }
    // Also reached when both names are empty, as for a window without WM_CLASS.
    return Kind::NotATerminal;
}

} // namespace kestrelink::platform
