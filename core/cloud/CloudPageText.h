#pragma once

#include "core/cloud/CloudBackupIssue.h"
#include "core/cloud/CloudRecords.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace kestrelink {

// What the Cloud Library page and its issues list say, apart from their fixed texts.
namespace CloudPageText {

// "12 items saved online", for every count.
QString savedOnline(qsizetype count);
// "1 item needs attention", else the count and " items need attention".
QString needAttention(qsizetype count);
// "Show all 7 items".
QString showAll(qsizetype count);
// An item's title; "Untitled recording" for an empty one (blanks are shown as they are).
// Shortened like a title line.
QString itemTitle(const CloudLibraryItem& item);
// At most as much of a title as two lines can show: a longer one is cut with "…", so that
// no row ever lays out a title of megabytes.
QString titleLine(const QString& title);
// The label of an issue's kind, as its badge shows it.
QString kindLabel(CloudBackupIssue::Kind kind);
// A date in the locale's abbreviated date style with its short time: "Jan 5, 2025, 3:04 PM",
// "5. Jan. 2025, 15:04".
QString dateText(const QDateTime& date, const QLocale& locale = QLocale(),
                 const QTimeZone& zone = QTimeZone::systemTimeZone());
// The same for seconds since 2001-01-01 00:00:00 UTC; empty for a value no calendar holds.
QString dateText(double secondsSinceReferenceDate, const QLocale& locale = QLocale(),
                 const QTimeZone& zone = QTimeZone::systemTimeZone());

// The item of the cloud listing that holds a copy of the issue's entry: the first whose id,
// lower-cased, is the entry id's hyphenated text lower-cased. Other spellings never match.
std::optional<CloudLibraryItem> cloudCopy(const CloudBackupIssue& issue, const QList<CloudLibraryItem>& items);

} // namespace CloudPageText

} // namespace kestrelink
