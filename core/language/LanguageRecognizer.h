#pragma once

#include <QString>

#include <optional>

namespace kestrelink {

// The dominant language of a text as an ISO 639-1 code ("sr", "hr", "en"…), or nothing
// when no language could be told.
std::optional<QString> dominantLanguage(const QString& text);

} // namespace kestrelink
