#include "app/AppContext.h"
#include "app/AppDelegate.h"
#include "app/CommandLine.h"
#include "app/InstanceRequests.h"
#include "app/RenderCommand.h"
#include "app/SettingsWindowWiring.h"
#include "app/SignalWatcher.h"
#include "app/SingleInstance.h"
#include "app/TrayApplication.h"
#include "base/AppPaths.h"
#include "base/Log.h"
#include "control/InstanceChannel.h"
#include "control/ReplyFields.h"
#include "platform/linux/session/DisplayProbe.h"
#include "platform/linux/session/TrayHostPresence.h"
#include "settings/SettingsEngine.h"
#include "ui/MenuBarController.h"
#include "ui/qt/QtLanguage.h"
#include "ui/qt/SettingsWindow.h"
#include "ui/qt/StatusTrayView.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include <algorithm>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

using namespace clatterly;

namespace {

// Importing may convert a large Mechvibes pack before the running Clatterly answers.
constexpr auto kImportReplyTimeout = std::chrono::seconds(60);

// One request to the Clatterly that runs, its answer printed as one line. Nothing when that
// Clatterly has quit meanwhile; else the exit status: 1 for a refusal.
std::optional<int> askRunningInstance(const nlohmann::json& request,
                                      std::chrono::milliseconds timeout,
                                      const std::filesystem::path& folder) {
    const auto reply = InstanceChannel::request(request, timeout, folder);
    switch (reply.status) {
        case InstanceChannel::Reply::Status::Answered: {
            const ReplyFields fields(reply.message);
            const std::string message = fields.text("message");
            if (!fields.understood()) {
                std::fprintf(stderr, "clatterly: %s\n", ReplyFields::notUnderstood);
                return 1;
            }
            if (!fields.flag("ok")) {
                std::fprintf(stderr, "clatterly: %s\n", message.c_str());
                return 1;
            }
            std::printf("%s\n", message.c_str());
            return 0;
        }
        case InstanceChannel::Reply::Status::NotRunning:
            return std::nullopt;
        case InstanceChannel::Reply::Status::Failed:
            break;
    }
    std::fprintf(stderr, "clatterly: another Clatterly runs but cannot be reached: %s\n",
                 reply.problem.c_str());
    return 1;
}

// A second start: the running Clatterly imports each file named on the command line, one
// after the other, and this start prints how each went, failing when one was refused.
// Without files it just says that one runs. Nothing when that Clatterly has quit before
// the first answer.
std::optional<int> handOverToRunningInstance(const std::vector<std::string>& files,
                                             const std::filesystem::path& folder, bool autostart) {
    // A start at login finds Clatterly already there: nothing to bring forward.
    if (autostart && files.empty()) {
        std::printf("Clatterly is already running\n");
        return 0;
    }
    if (files.empty()) {
        return askRunningInstance({{"request", "activate"}}, std::chrono::seconds(10), folder);
    }
    std::optional<int> status;
    for (const auto& file : files) {
        std::error_code error;
        const auto absolute = std::filesystem::absolute(file, error);
        const auto answer = askRunningInstance(
            {{"request", "import"}, {"file", error ? file : absolute.lexically_normal().string()}},
            kImportReplyTimeout, folder);
        if (!answer) {
            if (status) {
                std::fputs("clatterly: Clatterly quit before it imported the rest\n", stderr);
                return 1;
            }
            return std::nullopt;
        }
        status = std::max(status.value_or(0), *answer);
    }
    return status;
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

    // Probed before Qt starts: Qt ends the process when it cannot open its display.
    bool headless = options.headless;
    std::optional<std::string> noTrayReason;
    DisplayChoice display;
    if (!headless) {
        display = chooseDisplay();
        noTrayReason = display.problem;
        headless = noTrayReason.has_value();
    }

    std::unique_ptr<QCoreApplication> app;
    if (headless) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        // The Wayland app id and the X11 window class name the installed desktop entry, so
        // docks and task switchers show its icon for the settings window.
        QGuiApplication::setDesktopFileName(CLATTERLY_APP_ID);
        // The platforms are Qt's to try for this process only: programs started from here
        // (a browser for a link) choose their own.
        if (!display.platforms.empty()) {
            ::setenv("QT_QPA_PLATFORM", display.platforms.c_str(), 1);
        }
        auto widgets = std::make_unique<QApplication>(argc, argv);
        if (!display.platforms.empty()) {
            ::unsetenv("QT_QPA_PLATFORM");
        }
        widgets->setQuitOnLastWindowClosed(false);
        app = std::move(widgets);
    }
    QCoreApplication::setApplicationName("Clatterly");
    QCoreApplication::setApplicationVersion(CLATTERLY_VERSION);

    SingleInstance instance(AppPaths::runtimeDirectory());
    // The one that runs may be quitting just now; then this start takes over.
    SingleInstance::Claim claim = instance.claim();
    for (int attempt = 0; claim == SingleInstance::Claim::AnotherIsRunning; ++attempt) {
        if (const auto status =
                handOverToRunningInstance(options.archives, instance.folder(), options.autostart)) {
            return *status;
        }
        if (attempt == 2) {
            std::fputs("clatterly: another Clatterly keeps quitting and starting\n", stderr);
            return 1;
        }
        claim = instance.claim();
    }
    if (claim == SingleInstance::Claim::Unavailable) {
        std::fprintf(stderr, "clatterly: %s; cannot tell whether Clatterly already runs\n",
                     instance.problem().c_str());
    }
    if (noTrayReason) {
        std::fprintf(stderr, "clatterly: %s; running without a tray icon\n", noTrayReason->c_str());
    }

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
        // Without a tray host nothing would show that Clatterly runs: the settings window
        // opens instead and says why, unless the session started Clatterly at login.
        bool trayHostMissing = false;
        // Qt's own texts and the default locale follow the interface language.
        std::optional<QtLanguage> qtLanguage;
        if (!headless) {
            qtLanguage.emplace(context.localization(), context.notificationCenter());
            trayHostMissing = !TrayHostPresence::forThisSession().any();
            SettingsWindowServices services =
                makeSettingsWindowServices(context, [&](const std::filesystem::path& file) {
                    if (archiveImporter != nullptr) {
                        archiveImporter->imports().openFiles({file});
                    }
                });
            services.trayHostMissing = [&trayHostMissing] { return trayHostMissing; };
            settingsWindow = std::make_unique<SettingsWindowController>(std::move(services));
            tray = std::make_unique<TrayApplication>(context, TrayApplication::formForThisSession(),
                                                     settingsWindow.get());
            // A tray that starts later takes the icon; the General page stops asking for one.
            tray->view().setHostObserver([&trayHostMissing, &context](bool hasHost) {
                trayHostMissing = !hasHost;
                context.notificationCenter().post(SettingsEngine::trayHostDidChange);
            });
            tray->show();
            if (trayHostMissing && !options.autostart) {
                QTimer::singleShot(0, [&] { settingsWindow->openSettings(); });
            }
        }
        AppDelegate delegate(context, tray ? &tray->menuBarController() : nullptr);
        if (tray) {
            delegate.imports().setTrayShown([&tray] { return tray->view().hasHost(); });
        }
        archiveImporter = &delegate;
        InstanceRequests requests(context, delegate);
        // A second start without files brings the settings window forward.
        requests.setActivationHandler([&] {
            if (settingsWindow) {
                settingsWindow->openSettings();
            }
        });
        requests.setQuitHandler([] { QCoreApplication::quit(); });
        if (claim == SingleInstance::Claim::Primary &&
            !instance.listen([&](const nlohmann::json& request, SingleInstance::Responder respond) {
                requests.handle(request, respond);
            })) {
            std::fprintf(stderr, "clatterly: %s; clatterlyctl cannot reach this Clatterly\n",
                         instance.problem().c_str());
        }
        QObject::connect(app.get(), &QCoreApplication::aboutToQuit,
                         [&] { delegate.applicationWillTerminate(); });
        QTimer::singleShot(0, [&] { delegate.applicationDidFinishLaunching(options.archives); });
        exitCode = app->exec();
        // Nobody reaches the delegate and the managers while they go away.
        instance.close();
        delegate.applicationWillTerminate();
    }
    return exitCode;
}
