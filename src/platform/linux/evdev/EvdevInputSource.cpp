#include "platform/linux/evdev/EvdevInputSource.h"

#include "platform/linux/InputTapChain.h"
#include "platform/linux/evdev/EvdevDevice.h"
#include "platform/linux/evdev/EvdevReader.h"

#include <cstdio>

namespace clatterly {

EvdevInputSource::EvdevInputSource(std::filesystem::path inputDir)
    : inputDir_(std::move(inputDir)), chain_(InputTapChain::create([this] { wakeReader(); })) {}

EvdevInputSource::~EvdevInputSource() {
    chain_->detach();
    std::shared_ptr<EvdevReader> reader;
    std::lock_guard lock(readerMutex_);
    reader = std::move(reader_);
}

void EvdevInputSource::wakeReader() {
    std::lock_guard lock(readerMutex_);
    if (reader_) {
        reader_->wake();
    }
}

EvdevInputSource::Access EvdevInputSource::probe() const {
    bool refused = false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(inputDir_, error)) {
        if (entry.path().filename().string().rfind("event", 0) != 0) {
            continue;
        }
        auto opened = EvdevDevice::open(entry.path());
        if (opened.device && opened.device->isKeyboard()) {
            return Access::KeyboardReadable;
        }
        refused = refused || opened.status == EvdevDevice::OpenStatus::NoPermission;
    }
    return refused ? Access::NoPermission : Access::NoKeyboard;
}

bool EvdevInputSource::isTrusted() {
    return probe() == Access::KeyboardReadable;
}

std::unique_ptr<InputTap> EvdevInputSource::createTap(uint64_t eventMask, TapOptions options,
                                                      Handler handler) {
    {
        std::lock_guard lock(readerMutex_);
        if (!reader_) {
            switch (probe()) {
                case Access::KeyboardReadable:
                    break;
                case Access::NoPermission:
                    std::fprintf(stderr,
                                 "Clatterly: no keyboard and mouse input: the devices in %s "
                                 "cannot be read (add the user to the \"input\" group)\n",
                                 inputDir_.c_str());
                    return nullptr;
                case Access::NoKeyboard:
                    std::fprintf(stderr,
                                 "Clatterly: no keyboard and mouse input: no keyboard in %s\n",
                                 inputDir_.c_str());
                    return nullptr;
            }
            reader_ = std::make_shared<EvdevReader>(chain_, inputDir_);
        }
    }
    auto tap = chain_->add(eventMask, options, std::move(handler));
    std::shared_ptr<EvdevReader> reader;
    {
        std::lock_guard lock(readerMutex_);
        reader = reader_;
    }
    // Without the lock: the reader may need it to finish a handler before it configures.
    if (reader) {
        reader->waitUntilConfigured();
    }
    return tap;
}

}  // namespace clatterly
