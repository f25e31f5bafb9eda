/*
 * Names stored key codes, writes shortcuts as text and judges whether a chord is usable. The label
 * table is built on first use and does not change afterwards, while the layout's name function is
 * one shared value that setLayoutKeyNames can replace at run time. Both text functions rest on
 * shortcutParts, which goes to the layout function or to the table depending on the range the code
 * falls in.
 */
#include "core/shortcuts/ShortcutVocabulary.h"

#include "core/common/PlatformTexts.h"

#include <utility>

namespace kestrelink {

const QSet<quint16>& functionKeyCodes()
{
    // In order from F1 (122) to F20 (90). The codes are scattered, so membership needs a set and
    // not a range test.
    static const QSet<quint16> codes{122, 120, 99,  118, 96,  97,  98, 100, 101, 109,
                                     103, 111, 105, 107, 113, 106, 64, 79,  80,  90};
    return codes;
}

const QSet<quint16>& modifierKeyCodes()
{
    static const QSet<quint16> codes{54, 55, 56, 57, 58, 59, 60, 61, 62, 63};
    return codes;
}

const QHash<quint32, QString>& keyCodeLabels()
{
    static const QHash<quint32, QString> labels = [] {
        struct Entry {
            quint32 code;
            const char* label;
        };
        // The keys written as the character they type, and the F-keys.
        static constexpr Entry entries[] = {
            {0, "A"},       {1, "S"},     {2, "D"},       {3, "F"},      {4, "H"},
            {5, "G"},       {6, "Z"},     {7, "X"},       {8, "C"},      {9, "V"},
            {11, "B"},      {12, "Q"},    {13, "W"},      {14, "E"},     {15, "R"},
            {16, "Y"},      {17, "T"},    {18, "1"},      {19, "2"},     {20, "3"},
            {21, "4"},      {22, "6"},    {23, "5"},      {24, "="},     {25, "9"},
            {26, "7"},      {27, "-"},    {28, "8"},      {29, "0"},     {30, "]"},
            {31, "O"},      {32, "U"},    {33, "["},      {34, "I"},     {35, "P"},
            {37, "L"},      {38, "J"},    {39, "'"},      {40, "K"},     {41, ";"},
            {42, "\\"},     {43, ","},    {44, "/"},      {45, "N"},     {46, "M"},
            {47, "."},      {50, "`"},
            {122, "F1"},    {120, "F2"},  {99, "F3"},     {118, "F4"},   {96, "F5"},
            {97, "F6"},     {98, "F7"},   {100, "F8"},    {101, "F9"},   {109, "F10"},
            {103, "F11"},   {111, "F12"}, {105, "F13"},   {107, "F14"},  {113, "F15"},
            {106, "F16"},   {64, "F17"},  {79, "F18"},    {80, "F19"},   {90, "F20"},
        };
        // The platform's named keys go in first; insert replaces an existing entry, so a code
        // listed here takes the label given here.
        QHash<quint32, QString> table = PlatformTexts::namedKeyNames();
        for (const Entry& entry : entries)
            table.insert(entry.code, QString::fromLatin1(entry.label));
        return table;
    }();
    return labels;
}

namespace {

LayoutKeyNames& installedLayoutKeyNames()
{
    // Created on first call, so it can be used whatever the order in which other statics are
    // initialised. Returned by reference so that setLayoutKeyNames can swap it in place.
    static LayoutKeyNames names;
    return names;
}

QString rawKeyName(quint32 desktopKeyCode)
{
    // An empty function tests false, so before one is installed, desktop code 107 reads as "Key
    // 107". An empty name is treated like no name.
    if (const LayoutKeyNames& names = installedLayoutKeyNames()) {
        if (std::optional<QString> name = names(desktopKeyCode); name && !name->isEmpty())
            return *name;
    }
    return QStringLiteral("Key %1").arg(desktopKeyCode);
}

} // namespace

LayoutKeyNames setLayoutKeyNames(LayoutKeyNames names)
{
    // Giving back the previous function lets a caller put it back later.
    return std::exchange(installedLayoutKeyNames(), std::move(names));
}

std::optional<QString> keyLabel(quint32 keyCode)
{
    const auto& labels = keyCodeLabels();
    const auto found = labels.constFind(keyCode);
    if (found == labels.constEnd())
        return std::nullopt;
    return *found;
}

QStringList shortcutParts(quint32 keyCode, quint32 modifiers)
{
    QStringList parts;
    if (modifiers & CarbonModifier::control)
        parts << PlatformTexts::controlKeyName();
    if (modifiers & CarbonModifier::option)
        parts << PlatformTexts::altKeyName();
    if (modifiers & CarbonModifier::command)
        parts << PlatformTexts::superKeyName();
    if (modifiers & CarbonModifier::shift)
        parts << PlatformTexts::shiftKeyName();
    // A key without a name is still named, by its code: a shortcut never reads as its
    // modifiers alone.
    if (keyCode == Shortcut::noKeyCode)
        return parts;
    // The end is exclusive, so the layout is asked for codes 0 to 255: 0x1006B less the base
    // 0x10000 is 107. Codes outside that range go to the table.
    if (keyCode >= Shortcut::rawKeyCodeBase && keyCode < Shortcut::rawKeyCodeEnd)
        parts << rawKeyName(keyCode - Shortcut::rawKeyCodeBase);
    else
        parts << keyLabel(keyCode).value_or(QStringLiteral("Key %1").arg(keyCode));
    return parts;
}

QString shortcutText(quint32 keyCode, quint32 modifiers)
{
    return shortcutParts(keyCode, modifiers).join(QLatin1Char('+'));
}

QString shortcutDisplayText(quint32 keyCode, quint32 modifiers)
{
    // The key code alone decides, so modifiers stored beside an unset key are not shown.
    if (keyCode == Shortcut::noKeyCode)
        return QStringLiteral("Not Set");
    return shortcutText(keyCode, modifiers);
}

quint32 carbonModifiers(Qt::KeyboardModifiers modifiers)
{
    quint32 mask = 0;
    // X11 reports Super as Qt's Meta modifier.
    if (modifiers & Qt::MetaModifier)
        mask |= CarbonModifier::command;
    if (modifiers & Qt::ShiftModifier)
        mask |= CarbonModifier::shift;
    if (modifiers & Qt::AltModifier)
        mask |= CarbonModifier::option;
    if (modifiers & Qt::ControlModifier)
        mask |= CarbonModifier::control;
    return mask;
}

bool isAcceptableShortcut(quint32 keyCode, quint32 modifiers)
{
    // Shift and A (mask 0x200) fails here and is no F-key, so it is refused; adding Super (0x300)
    // passes.
    if (modifiers & (CarbonModifier::command | CarbonModifier::control))
        return true;
    // Without the range test the cast would turn the raw code 0x1007A into 122 and accept it as
    // F1.
    return keyCode <= 0xFFFF && functionKeyCodes().contains(static_cast<quint16>(keyCode));
}

} // namespace kestrelink
