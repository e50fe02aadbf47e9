#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/RenderCommand.h"
#include "app/SettingsWindowWiring.h"
#include "app/SignalWatcher.h"
#include "app/TrayApplication.h"
#include "base/Log.h"
#include "ui/MenuBarController.h"
#include "ui/qt/SettingsWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

using namespace clatterly;

namespace {

bool hasDesktopSession() {
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 != nullptr && x11[0] != '\0') || (wayland != nullptr && wayland[0] != '\0');
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv + 1, argv + argc);
    const CommandLineOptions options = parseCommandLine(arguments);
    if (!options.error.empty()) {
        std::fprintf(stderr, "clatterly: %s\nTry 'clatterly --help' for more information.\n",
                     options.error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usageText("clatterly").c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("Clatterly %s\n", CLATTERLY_VERSION);
        return 0;
    }
    Log::setVerbose(options.verbose);
    if (options.render) {
        const auto& render = *options.render;
        return runRenderCommand(render[0], render[1], render[2]);
    }
    // Writing to a command pipe nobody reads must not kill the program.
    std::signal(SIGPIPE, SIG_IGN);

    bool headless = options.headless;
    if (!headless && !hasDesktopSession()) {
        std::fputs(
            "clatterly: no desktop session (DISPLAY and WAYLAND_DISPLAY are unset); "
            "running without a tray icon\n",
            stderr);
        headless = true;
    }

    std::unique_ptr<QCoreApplication> app;
    if (headless) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        auto widgets = std::make_unique<QApplication>(argc, argv);
        widgets->setQuitOnLastWindowClosed(false);
        app = std::move(widgets);
    }
    QCoreApplication::setApplicationName("Clatterly");
    QCoreApplication::setApplicationVersion(CLATTERLY_VERSION);

    int exitCode = 0;
    {
        // Watch the signals first, so a stop request during start-up is not lost.
        SignalWatcher signalWatcher([&](int) { QCoreApplication::quit(); });
        AppContext context(options.inputBackend.value_or(""));
        // On a desktop the tray icon and its menu are the program's face; headless, the
        // delegate runs without them.
        // The settings window outlives the tray menu that opens it; it imports archives
        // through the delegate, which comes after the menu.
        AppDelegate* archiveImporter = nullptr;
        std::unique_ptr<SettingsWindowController> settingsWindow;
        std::unique_ptr<TrayApplication> tray;
        if (!headless) {
            settingsWindow = std::make_unique<SettingsWindowController>(
                makeSettingsWindowServices(context, [&](const std::filesystem::path& file) {
                    if (archiveImporter != nullptr) {
                        archiveImporter->openFiles({file});
                    }
                }));
            tray = std::make_unique<TrayApplication>(context, TrayApplication::formForThisSession(),
                                                     settingsWindow.get());
            tray->show();
        }
        AppDelegate delegate(context, tray ? &tray->menuBarController() : nullptr);
        archiveImporter = &delegate;
        QObject::connect(app.get(), &QCoreApplication::aboutToQuit,
                         [&] { delegate.applicationWillTerminate(); });
        QTimer::singleShot(0, [&] { delegate.applicationDidFinishLaunching(options.archives); });
        exitCode = app->exec();
        delegate.applicationWillTerminate();
    }
    return exitCode;
}
