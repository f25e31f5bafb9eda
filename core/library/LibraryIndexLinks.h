#pragma once

#include <QString>
#include <QStringList>

#include <expected>

namespace kestrelink {

// "library.json" may be a symbolic link (into a folder a sync tool keeps, say), or a chain of
// them. The index is then the file at the chain's end: it is read and replaced there, and the
// links stay as the person made them.
struct LibraryIndexLinks {
    // The path, then each link's target in turn, each a path from the root (a relative link is
    // taken from its own folder). The last is the file that holds the index, which may not be
    // there yet.
    QStringList chain;

    const QString& target() const { return chain.last(); }
    bool isLink() const { return chain.size() > 1; }
    // The folders whose entries make the chain: a link pointed elsewhere, or a file renamed over
    // the target, is a change of one of them.
    QStringList folders() const;

    // The chain as it stands now; fails on a link that cannot be read, or a chain that never
    // ends (one that leads back into itself).
    static std::expected<LibraryIndexLinks, QString> follow(const QString& path);
    // The folder of `path` and its file name, split at the last separator as the kernel reads
    // it (no ".." taken away: a folder on the way may itself be a link).
    static QString folderOf(const QString& path);
    static QString fileNameOf(const QString& path);
};

} // namespace kestrelink
