// wayland-pointer: a pointer for a headless wlroots compositor, which has no input device of
// its own. It adds a virtual pointer (zwlr_virtual_pointer_v1) to the compositor's seat and
// then follows commands, one a line, from the named pipe given as its argument:
//
//   move X Y       puts the pointer at X, Y (output coordinates)
//   click BUTTON   presses and releases a button (1 left, 2 middle, 3 right)
//
// It keeps running (and the seat keeps its pointer, so menus opened by a click stay open)
// until it is ended. Test tool only.
#include <wayland-client.h>

#include <linux/input-event-codes.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

// The protocol's interfaces, as wayland-scanner would write them from
// wlr-virtual-pointer-unstable-v1.xml (version 1 requests only).
extern const wl_interface virtualPointerInterface;

const wl_interface* createTypes[] = {&wl_seat_interface, &virtualPointerInterface};
const wl_message managerRequests[] = {
    {"create_virtual_pointer", "?on", createTypes},
    {"destroy", "", nullptr},
};
const wl_interface managerInterface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, managerRequests, 0, nullptr};

const wl_interface* noTypes[] = {nullptr, nullptr, nullptr, nullptr, nullptr};
const wl_message pointerRequests[] = {
    {"motion", "uff", noTypes},   {"motion_absolute", "uuuuu", noTypes},
    {"button", "uuu", noTypes},   {"axis", "uuf", noTypes},
    {"frame", "", nullptr},       {"axis_source", "u", noTypes},
    {"axis_stop", "uu", noTypes}, {"axis_discrete", "uufi", noTypes},
    {"destroy", "", nullptr},
};
const wl_interface virtualPointerInterface = {"zwlr_virtual_pointer_v1", 1, 9,
                                              pointerRequests,           0, nullptr};

enum PointerRequest : uint32_t { MotionAbsolute = 1, Button = 2, Frame = 4 };

struct Globals {
    wl_seat* seat = nullptr;
    wl_proxy* manager = nullptr;
    wl_output* output = nullptr;
    int32_t width = 0;
    int32_t height = 0;
};

void outputMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t) {
    if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
        static_cast<Globals*>(data)->width = width;
        static_cast<Globals*>(data)->height = height;
    }
}
void outputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                    const char*, int32_t) {}
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, int32_t) {}
const wl_output_listener outputListener = {outputGeometry, outputMode, outputDone,
                                           outputScale,    nullptr,    nullptr};

void announce(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && globals->seat == nullptr) {
        globals->seat =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, managerInterface.name) == 0) {
        globals->manager =
            static_cast<wl_proxy*>(wl_registry_bind(registry, name, &managerInterface, 1));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0 &&
               globals->output == nullptr) {
        globals->output =
            static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
        wl_output_add_listener(globals->output, &outputListener, globals);
    }
}
void forget(void*, wl_registry*, uint32_t) {}
const wl_registry_listener registryListener = {announce, forget};

uint32_t buttonCode(int button) {
    switch (button) {
        case 2:
            return BTN_MIDDLE;
        case 3:
            return BTN_RIGHT;
        default:
            return BTN_LEFT;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: wayland-pointer COMMAND-PIPE\n";
        return 2;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::cerr << "wayland-pointer: no Wayland display\n";
        return 1;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    if (globals.manager == nullptr || globals.width <= 0) {
        std::cerr << "wayland-pointer: the compositor offers no virtual pointer or output\n";
        return 1;
    }
    auto* pointer = wl_proxy_marshal_constructor(globals.manager, 0, &virtualPointerInterface,
                                                 globals.seat, nullptr);
    wl_display_roundtrip(display);
    std::cout << "ready" << std::endl;

    // Opened for writing too, so the pipe never reads end of file between two writers.
    FILE* commands = std::fopen(argv[1], "r+");
    if (commands == nullptr) {
        std::cerr << "wayland-pointer: cannot open " << argv[1] << "\n";
        return 1;
    }
    uint32_t time = 0;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, commands) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
        std::istringstream words(line);
        std::string command;
        words >> command;
        if (command == "move") {
            int x = 0;
            int y = 0;
            words >> x >> y;
            wl_proxy_marshal(pointer, MotionAbsolute, time += 10, static_cast<uint32_t>(x),
                             static_cast<uint32_t>(y), static_cast<uint32_t>(globals.width),
                             static_cast<uint32_t>(globals.height));
            wl_proxy_marshal(pointer, Frame);
        } else if (command == "click") {
            int button = 1;
            words >> button;
            for (uint32_t state : {1u, 0u}) {
                wl_proxy_marshal(pointer, Button, time += 10, buttonCode(button), state);
                wl_proxy_marshal(pointer, Frame);
            }
        }
        wl_display_roundtrip(display);
        std::cout << "done " << line << std::endl;
    }
    return 0;
}
