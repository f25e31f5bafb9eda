// "library.json": an index that any build, program or damaged disk may have written. What the
// reader accepts must write back to text that reads as the same entries, and writing must
// be stable.
#include "core/library/LibraryEntry.h"
#include "fuzz/FuzzTarget.h"

using kestrelink::LibraryEntry;

KESTRELINK_FUZZ_TARGET(library_index)
{
    const auto entries = LibraryEntry::listFromJson(input.toByteArray());
    if (!entries) {
        check.require(!entries.error().isEmpty(), QStringLiteral("a refusal without a reason"));
        return;
    }
    const auto written = LibraryEntry::listToJson(*entries);
    check.require(written.has_value(), QStringLiteral("an index it read cannot be written: ") + kestrelink::fuzz::reasonOf(written));
    if (!written)
        return;
    const auto reread = LibraryEntry::listFromJson(*written);
    check.require(reread.has_value(), QStringLiteral("the written index cannot be read: ") + kestrelink::fuzz::reasonOf(reread));
    if (!reread)
        return;
    check.require(*reread == *entries, QStringLiteral("the written index reads as other entries"));
    check.require(LibraryEntry::listToJson(*reread) == written, QStringLiteral("writing the index again changes it"));
}
