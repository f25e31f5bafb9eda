#pragma once

#include <QString>
#include <QStringList>

namespace kestrelink::platform {

// A folder held open: what it lists and removes is found in the folder itself, also after the
// folder was renamed or moved (to the Trash, say) on the same file system.
class FolderHandle {
public:
    // Invalid when the folder cannot be opened.
    explicit FolderHandle(const QString& path);
    ~FolderHandle();
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    bool isValid() const { return m_fd >= 0; }
    // The names in the folder now, "." and ".." left out; empty when it cannot be read.
    QStringList fileNames() const;
    // Removes a file of the folder; a failure, a missing file included, is ignored.
    void removeFile(const QString& name) const;
    // Hands the folder's entries to the disk, so that a file made in it survives a power loss.
    void sync() const;

private:
    int m_fd = -1;
};

} // namespace kestrelink::platform
