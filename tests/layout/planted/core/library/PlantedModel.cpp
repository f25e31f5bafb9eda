// Core code that depends on a desktop layer: refused.
#include "core/library/LibraryStore.h"
#include "platform/audio/AudioFileReader.h"
