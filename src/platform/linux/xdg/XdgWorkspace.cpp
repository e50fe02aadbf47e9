/*
 * Shows folders and opens URLs through the desktop without waiting for the outcome. A folder goes
 * first to the file manager as an asynchronous D-Bus call, and xdg-open takes over when the bus is
 * not connected or the call fails; URLs go straight to xdg-open.
 */
#include "platform/linux/xdg/XdgWorkspace.h"

#include "base/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace clatterly {

namespace {

void openWithXdgOpen(const QString& target) {
    // The target is one argument of its own: no shell ever sees it.
    if (!QProcess::startDetached(QStringLiteral("xdg-open"), {target})) {
        audioLog.error("Cannot run xdg-open for %s", target.toUtf8().constData());
    }
}

}  // namespace

XdgWorkspace::XdgWorkspace(QDBusConnection sessionBus) : bus_(std::move(sessionBus)) {}

XdgWorkspace::~XdgWorkspace() = default;

void XdgWorkspace::revealFolder(const std::filesystem::path& folder) {
    const QString path = QString::fromStdString(folder.string());
    if (!bus_.isConnected()) {
        openWithXdgOpen(path);
        return;
    }
    QDBusMessage show = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowFolders"));
    // ShowFolders takes a list of URIs, not plain paths, and a startup id, which is left empty.
    show << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // With context_ as parent and receiver, a call still pending when the workspace is destroyed
    // is dropped along with its callback.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(show, callTimeoutMs), &context_);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &context_,
                     [path](QDBusPendingCallWatcher* call) {
                         call->deleteLater();
                         // A timeout after callTimeoutMs counts as an error too, as does a missing
                         // service.
                         if (call->isError()) {
                             openWithXdgOpen(path);
                         }
                     });
}

void XdgWorkspace::openURL(const std::string& url) {
    openWithXdgOpen(QString::fromStdString(url));
}

}  // namespace clatterly
