#pragma once

#include <QString>

namespace kestrelink {

// A failure of a library store operation with the sentence the user sees.
struct LibraryFailure {
    enum class Kind {
        fileSystem,     // creating, reading, writing or moving a file or folder failed
        encoding,       // an entry could not be written as JSON
        notSaved,       // a new recording could not be saved
        restoreRefused, // the library cannot take a restored entry now (cloud status 0)
        unsafeFile,     // something already lies where a restored entry's folder belongs
        restoreNotSaved // the restored entry could not be saved (cloud status 0)
    };

    Kind kind = Kind::fileSystem;
    QString message;

    static inline const QString unsafeFileText =
        QStringLiteral("This backup contains an invalid audio filename.");
};

} // namespace kestrelink
