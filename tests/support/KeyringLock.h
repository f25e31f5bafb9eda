#pragma once

#include "tests/support/TestHelpers.h"

#include <QProcess>
#include <QString>
#include <QStringList>

#include <libsecret/secret.h>

namespace kestrelink::test {

// The password tests/support/private-keyring unlocks its keyring with.
inline const QString keyringPassword = QStringLiteral("private-keyring");

// Locks the login keyring by its path, as a desktop does after automatic login or a timeout.
// (Loading the collections instead would leave this process with item objects whose lock state
// lags behind the keyring's.) True when the keyring answered. Suites that call it run on a
// keyring of their own (tests/support/private-keyring).
inline bool lockKeyring()
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    const gchar* paths[] = {"/org/freedesktop/secrets/collection/login", nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "Lock",
        g_variant_new("(^ao)", paths), G_VARIANT_TYPE("(aoo)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

inline QString xdotoolOutput(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForStarted(10000))
        return {};
    // The event loop keeps serving our windows while the tool talks to the display.
    waitUntil([&] { return process.state() == QProcess::NotRunning; }, 30s);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The keyring's unlock prompt (its prompter on the test display), when one is on screen.
inline QString promptWindow()
{
    return xdotoolOutput({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"),
                          QStringLiteral("gcr-prompter")})
        .section(QLatin1Char('\n'), 0, 0);
}

inline bool waitForPrompt() { return waitUntil([] { return !promptWindow().isEmpty(); }, 30s); }
inline bool waitPromptGone() { return waitUntil([] { return promptWindow().isEmpty(); }, 30s); }

// Acts as the user in the prompt: types the password and presses Return, or presses Escape.
inline bool answerPrompt(bool unlock)
{
    const QString window = promptWindow();
    if (window.isEmpty())
        return false;
    xdotoolOutput({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window});
    if (unlock)
        xdotoolOutput({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), keyringPassword});
    xdotoolOutput({QStringLiteral("key"), unlock ? QStringLiteral("Return") : QStringLiteral("Escape")});
    return waitPromptGone();
}

} // namespace kestrelink::test
