#pragma once

#include <QDir>
#include <QPixmap>
#include <QString>

namespace kestrelink {

// Pictures of the notes views for review, under build/screenshots/notes.
inline void saveShot(const QPixmap& picture, const QString& name)
{
    QDir().mkpath(QStringLiteral(KESTRELINK_NOTES_SHOTS_DIR));
    picture.save(QDir(QStringLiteral(KESTRELINK_NOTES_SHOTS_DIR)).filePath(name + QStringLiteral(".png")));
}

} // namespace kestrelink
