#pragma once

#include <QString>
#include <QUrl>

#include <cstdint>

namespace kestrelink {

namespace AppConstants {
inline constexpr const char* bundleIdentifier = "com.kestrelink.app";
inline constexpr const char* appIdentifier = "com.kestrelink.app";
inline constexpr const char* keychainAccountPrefix = "com.kestrelink.apikey";
inline constexpr const char* legacyKeychainService = "com.frisal.app";
inline constexpr const char* legacyKeychainAccountPrefix = "com.frisal.apikey";
// A stored shortcut key code with all bits set means that no shortcut is set.
inline constexpr std::uint32_t noHotkeyKeyCode = 4294967295u;
} // namespace AppConstants

// Provider endpoints. Only the paths are fixed; the services take their base address as a
// parameter so that tests can point them at a local peer.
namespace APIConstants {

namespace Claude {
inline QUrl messagesURL() { return QUrl(QStringLiteral("https://api.anthropic.com/v1/messages")); }
inline constexpr const char* apiVersion = "2023-06-01";
inline constexpr int maxTokens = 4096;
} // namespace Claude

namespace OpenAI {
inline QUrl chatCompletionsURL() { return QUrl(QStringLiteral("https://api.openai.com/v1/chat/completions")); }
inline QUrl transcriptionsURL() { return QUrl(QStringLiteral("https://api.openai.com/v1/audio/transcriptions")); }
inline constexpr int maxTokens = 4096;
} // namespace OpenAI

namespace Gemini {
inline QString modelsBaseURL() { return QStringLiteral("https://generativelanguage.googleapis.com/v1beta/models"); }
inline constexpr int maxTokens = 4096;
} // namespace Gemini

namespace Qwen {
inline QUrl chatCompletionsURL()
{
    return QUrl(QStringLiteral("https://dashscope-intl.aliyuncs.com/compatible-mode/v1/chat/completions"));
}
inline constexpr int maxTokens = 4096;
} // namespace Qwen

} // namespace APIConstants

namespace InputLimits {
// The longest selection, in user-perceived characters, that the assistant accepts.
inline constexpr int maxSelectionLength = 30000;
} // namespace InputLimits

} // namespace kestrelink
