#pragma once

#include "core/library/AudioImport.h"

#include <QStringList>

#include <functional>

class QWidget;

namespace kestrelink {

class LibraryStore;
class LibraryViewState;

// The library window's "Import audio…": a file dialog for one audio file, then the import.
namespace AudioImportDialog {

// The dialog's filter: every audio type the MIME database knows, and ".caf", which it lacks.
QStringList nameFilters();

// Whether FFmpeg finds an audio stream in the file. Safe on any thread.
AudioImportProbe probe(const QString& path);

// Asks for the file over `window`, then imports it; a cancelled dialog changes nothing.
// Returns the import under way, which deletes itself when it has finished, or none.
AudioImporter* run(QWidget* window, LibraryStore& store, LibraryViewState* state,
                   std::function<void(const QString&)> reportError);

} // namespace AudioImportDialog

} // namespace kestrelink
