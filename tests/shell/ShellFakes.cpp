/*
 * Gives the test doubles their longer bodies: lookups in the maps of FakeSettings, and login item
 * calls that are logged and then succeed or are refused as the test chose.
 */
#include "tests/shell/ShellFakes.h"

#include <QWidget>

namespace kestrelink::test {

std::optional<QByteArray> FakeSettings::windowFrame(const QString& name) const
{
    const auto it = frames.find(name);
    if (it == frames.end())
        return std::nullopt;
    return it->second;
}

bool FakeSettings::boolValue(const QString& key) const
{
    const auto it = bools.find(key);
    // A key that was never set reads as false, and looking it up adds no entry.
    return it != bools.end() && it->second;
}

std::optional<QString> FakeSettings::stringValue(const QString& key) const
{
    const auto it = strings.find(key);
    if (it == strings.end())
        return std::nullopt;
    return it->second;
}

std::expected<void, QString> FakeLoginItem::registerItem()
{
    // Logged before the failure check, so refused calls show up too.
    calls << QStringLiteral("register");
    if (failRegister)
        return std::unexpected(QStringLiteral("refused"));
    current = afterRegister;
    return {};
}

std::expected<void, QString> FakeLoginItem::unregisterItem()
{
    calls << QStringLiteral("unregister");
    if (failUnregister)
        return std::unexpected(QStringLiteral("refused"));
    current = Status::notRegistered;
    return {};
}

QWidget* makePlainWindow(const QString& name)
{
    // Has no parent, so no other widget deletes it.
    auto* window = new QWidget;
    window->setObjectName(name);
    return window;
}

} // namespace kestrelink::test
