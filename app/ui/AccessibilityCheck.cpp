/*
 * Wraps a blocking check in a function that starts it on a one-thread pool and returns its future,
 * so overlapping requests run one after another.
 */
#include "app/ui/AccessibilityCheck.h"

#include <QCoreApplication>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace kestrelink {

namespace {

QThreadPool& checkPool()
{
    static QThreadPool* pool = [] {
        // The application object owns the pool, so it must exist before the first check is
        // started.
        auto* created = new QThreadPool(QCoreApplication::instance());
        created->setMaxThreadCount(1);
        return created;
    }();
    return *pool;
}

} // namespace

std::function<QFuture<bool>()> accessibilityCheck(std::function<bool()> isTrusted)
{
    if (!isTrusted)
        return {};
    return [isTrusted = std::move(isTrusted)] { return QtConcurrent::run(&checkPool(), isTrusted); };
}

} // namespace kestrelink
