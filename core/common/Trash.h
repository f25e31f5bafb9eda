#pragma once

#include <QString>

#include <expected>

namespace kestrelink {

// The freedesktop Trash: what goes there can be put back by the user's file manager.
namespace Trash {

// Moves a file or folder to the Trash and gives its place there. Fails, leaving the item
// where it was, when no Trash can be established.
std::expected<QString, QString> moveToTrash(const QString& path);

} // namespace Trash

} // namespace kestrelink
