#pragma once

#include "core/ai/AIImageAttachment.h"

#include <QImage>
#include <QPixmap>

namespace kestrelink {

// A picked screen region, ready to show and to send.
struct CapturedScreenshot {
    // For display; one device-independent pixel per picture pixel.
    QPixmap image;
    // The picture after scaling (the picked pixels when no scaling was needed or possible);
    // text recognition reads this one.
    QImage cgImage;
    // The JPEG encoding of `cgImage` that image-capable providers receive.
    AIImageAttachment attachment;
};

} // namespace kestrelink
