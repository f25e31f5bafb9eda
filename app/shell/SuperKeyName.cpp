#include "app/shell/SuperKeyName.h"

#include "core/common/PlatformTexts.h"

#include <cstring>

namespace kestrelink {

QString SuperKeyName::translate(const char* context, const char* sourceText, const char*, int) const
{
    if (context && sourceText && std::strcmp(context, "QShortcut") == 0 && std::strcmp(sourceText, "Meta") == 0)
        return PlatformTexts::superKeyName();
    // Empty: Qt goes on to the next translator, or keeps its own text.
    return {};
}

} // namespace kestrelink
