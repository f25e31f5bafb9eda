// A command the keyboard left in the shared suite for the voice session. A command the reader
// accepts must write back to text that reads as the same command, its quick action included.
#include "core/dictation/KeyboardSessionBridge.h"
#include "fuzz/FuzzTarget.h"

using Command = kestrelink::KeyboardSessionBridge::Command;

namespace {

bool same(const Command& a, const Command& b)
{
    return a.id == b.id && a.sessionID == b.sessionID && a.action == b.action && a.mode == b.mode
        && a.translationLanguage == b.translationLanguage && a.quickAction == b.quickAction
        && a.createdAt == b.createdAt;
}

} // namespace

KESTRELINK_FUZZ_TARGET(keyboard_command)
{
    const auto command = Command::decode(input.toByteArray());
    if (!command)
        return;
    check.require(command->createdAt.isValid(), QStringLiteral("a command dated by no date"));
    const auto written = command->encode();
    check.require(written.has_value(), QStringLiteral("a command it read cannot be written"));
    if (!written)
        return;
    const auto reread = Command::decode(*written);
    check.require(reread && same(*reread, *command), QStringLiteral("the written command reads as another: ") + QString::fromUtf8(*written));
    check.require(reread && reread->encode() == written, QStringLiteral("writing the command again changes it"));
}
