#pragma once

#include "core/cloud/CloudError.h"
#include "fuzz/FuzzTarget.h"

namespace kestrelink::fuzz {

// A cloud answer the readers refuse: an answer format error with a reason for the log, shown
// to the user only as the one fixed sentence (the reason may quote the answer).
void checkCloudRefusal(const CloudError& error, Check& check);

// Whether a text can be sent as an HTTP header value: no control character but the tab.
bool isHeaderValue(const QString& text);

} // namespace kestrelink::fuzz
