#pragma once

#include <QFuture>

#include <functional>

namespace kestrelink {

// Turns a trust check that may wait on the session bus into one asked on a thread of its own,
// so it never holds up the UI thread or the shared pool. An empty check gives an empty one.
std::function<QFuture<bool>()> accessibilityCheck(std::function<bool()> isTrusted);

} // namespace kestrelink
