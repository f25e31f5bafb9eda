#pragma once

#include <QString>

#include <expected>
#include <memory>

namespace kestrelink::platform {

// The heavy engines (FFmpeg, Tesseract, pocketsphinx) and the hundreds of libraries behind
// them live in shared modules that load on first use, so that an idle tray program never maps
// them. Every engine object is made through an interface that names its module:
//
//   header (platform/<area>/, namespace kestrelink::platform):
//       class AudioFileReaderEngine { public: virtual ~AudioFileReaderEngine() = default; ... };
//       KESTRELINK_ENGINE_INTERFACE(AudioFileReaderEngine, "ffmpeg")
//   module (platform/<area>/ffmpeg/, namespace kestrelink::platform):
//       KESTRELINK_ENGINE_FACTORY(AudioFileReaderEngine, FfmpegAudioFileReader)
//   caller:
//       std::expected<std::unique_ptr<AudioFileReaderEngine>, QString> engine =
//           makeEngine<AudioFileReaderEngine>();
//
// A module stays loaded once loaded. Engine objects are freed by whoever made them; after
// releasing a big one, `returnFreedMemory()` (core/common/FreedMemory.h) hands its pages back
// to the system.
template <class Interface>
struct EngineInterface;

namespace engines {

using Factory = void* (*)();

// The factory `symbol` of `module`, loading the module on first use. Safe from any thread.
std::expected<Factory, QString> factory(const char* module, const char* symbol);

// The file a module loads from: next to an installed program in its library folder, or the
// build tree's module folder for programs that run from the build tree.
QString modulePath(const char* module);

} // namespace engines

template <class Interface>
std::expected<std::unique_ptr<Interface>, QString> makeEngine()
{
    const auto made = engines::factory(EngineInterface<Interface>::module,
                                       EngineInterface<Interface>::factory);
    if (!made)
        return std::unexpected(made.error());
    return std::unique_ptr<Interface>(static_cast<Interface*>((*made)()));
}

} // namespace kestrelink::platform

// Both inside namespace kestrelink::platform.
#define KESTRELINK_ENGINE_INTERFACE(Interface, moduleName)                                     \
    template <>                                                                                \
    struct EngineInterface<Interface> {                                                        \
        static constexpr const char* module = moduleName;                                      \
        static constexpr const char* factory = "kestrelink_make_" #Interface;                  \
    };

#define KESTRELINK_ENGINE_FACTORY(Interface, Implementation)                                   \
    extern "C" __attribute__((visibility("default"))) void* kestrelink_make_##Interface()      \
    {                                                                                          \
        return static_cast<Interface*>(new Implementation);                                    \
    }
