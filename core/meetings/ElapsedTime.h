#pragma once

#include <QString>

namespace kestrelink {

// A recorded length as "mm:ss": whole minutes (at least two digits, not wrapped at 60) and
// seconds, both from the seconds truncated toward zero. 425 reads "07:05", 4500 "75:00".
// Negative or non-finite input reads as zero, and lengths beyond any clock as the largest.
QString formatElapsed(double seconds);

} // namespace kestrelink
