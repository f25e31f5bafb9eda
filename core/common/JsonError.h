#pragma once

#include <QString>

namespace kestrelink {

// Why a stored JSON form could not be read or written. `path` names the offending place
// ("[2].buttonColor.blue"): key names and positions only, never stored content, so the
// error may be logged as it is.
struct JsonError {
    enum class Kind { missing, wrongType, invalidValue, notFinite, notJson };
    Kind kind = Kind::notJson;
    QString path;

    QString description() const;

    friend bool operator==(const JsonError&, const JsonError&) = default;
};

} // namespace kestrelink
