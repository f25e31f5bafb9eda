#pragma once

#include "core/library/AudioImport.h"

#include <QStringList>

#include <functional>

class QWidget;

namespace kestrelink {

class LibraryStore;
class LibraryViewState;
class UserDefaults;

// The library window's "Import audio…": a file dialog for one audio file, then the import.
namespace AudioImportDialog {

// The dialog's filter: every audio type the MIME database knows except playlists, and
// ".caf", which it lacks.
QStringList nameFilters();

// Whether the file is a playlist, or else whether FFmpeg finds an audio stream in it. A
// playlist is never handed to FFmpeg, which would follow what it lists. Safe on any thread.
AudioImportProbe probe(const QString& path);

// Where the dialog opens: the folder of the last import while it still exists, else home.
QString startFolder(const UserDefaults& defaults);
inline QString lastFolderKey() { return QStringLiteral("library.lastImportFolder"); }

// Asks for the file over `window`, then imports it; a cancelled dialog changes nothing.
// Returns the import under way, which deletes itself when it has finished, or none. None for
// `defaults` is the application's own.
AudioImporter* run(QWidget* window, LibraryStore& store, LibraryViewState* state,
                   std::function<void(const QString&)> reportError, UserDefaults* defaults = nullptr);

} // namespace AudioImportDialog

} // namespace kestrelink
