#pragma once

#include "engine/PCMSound.h"

#include <memory>
#include <mutex>

namespace clatterly {

// The engine's keyboard and mouse libraries, each replaced as one immutable snapshot.
// Loading builds a new library off to the side and swaps it in; a playback request takes
// one snapshot and keeps using it, so it sees the old library or the new one, never a mix.
class SoundLibraries {
public:
    SoundLibraries()
        : keyboard_(std::make_shared<const SoundLibrary>()),
          mouse_(std::make_shared<const MouseSoundLibrary>()) {}

    std::shared_ptr<const SoundLibrary> keyboard() const {
        std::lock_guard lock(mutex_);
        return keyboard_;
    }
    std::shared_ptr<const MouseSoundLibrary> mouse() const {
        std::lock_guard lock(mutex_);
        return mouse_;
    }

    void replaceKeyboard(std::shared_ptr<const SoundLibrary> library) {
        // The old snapshot is released outside the lock, on the loading thread.
        std::lock_guard lock(mutex_);
        keyboard_.swap(library);
    }
    void replaceMouse(std::shared_ptr<const MouseSoundLibrary> library) {
        std::lock_guard lock(mutex_);
        mouse_.swap(library);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const SoundLibrary> keyboard_;
    std::shared_ptr<const MouseSoundLibrary> mouse_;
};

}  // namespace clatterly
