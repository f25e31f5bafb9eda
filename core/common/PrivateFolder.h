#pragma once

#include <QString>

#include <sys/types.h>

#include <expected>

namespace kestrelink {

// Folders that hold the user's recordings and transcripts: only their owner may enter them,
// also on machines where home folders are readable by everyone.
namespace PrivateFolder {

// Creates `path` with every missing parent, each folder it creates with mode 0700. An existing
// folder is left as it is. The failure text names the folder and the cause.
std::expected<void, QString> create(const QString& path);

// Takes group and other access away from an existing folder (the folder a link names, when
// `path` is a link).
std::expected<void, QString> restrictToOwner(const QString& path);

// Creates `path` as above, then checks that it is a folder itself (not a link), owned by
// `owner`, with no group or other access; otherwise it fails and nothing goes into it.
std::expected<void, QString> createChecked(const QString& path, uid_t owner);
std::expected<void, QString> createChecked(const QString& path);

} // namespace PrivateFolder

} // namespace kestrelink
