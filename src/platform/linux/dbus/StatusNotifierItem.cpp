/*
 * Puts a tray icon on the session bus and keeps it registered with the tray's watcher service.
 * start() exports the adaptor and a bus name, then follows the watcher's owner; each new owner
 * leads to watcherOwnerChanged, registerWithWatcher and, once accepted, timed checks in
 * confirmRegistration that register again if the icon is missing from the list. The adaptor holds
 * no look of its own: hosts read item_'s current state through its properties, and setLook signals
 * what changed. Late answers are matched against watcherOwner_, so a watcher that has been
 * replaced cannot alter the state.
 */
#include "platform/linux/dbus/StatusNotifierItem.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iterator>

namespace clatterly {

namespace {

// Limits each asynchronous call to the watcher, both registering and reading its list.
constexpr int kRegisterTimeoutMs = 5000;

}  // namespace

// The org.kde.StatusNotifierItem interface; its public slots are the D-Bus methods.
class StatusNotifierItemAdaptor final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconThemePath READ iconThemePath)
    Q_PROPERTY(QDBusObjectPath Menu READ menu)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(clatterly::DbusIconPixmaps IconPixmap READ iconPixmap)
    Q_PROPERTY(QString OverlayIconName READ empty)
    Q_PROPERTY(clatterly::DbusIconPixmaps OverlayIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionIconName READ empty)
    Q_PROPERTY(clatterly::DbusIconPixmaps AttentionIconPixmap READ noPixmaps)
    Q_PROPERTY(QString AttentionMovieName READ empty)
    Q_PROPERTY(clatterly::DbusToolTip ToolTip READ toolTip)

  public:
    // Stores only the reference, since the item is still being constructed when it creates its
    // adaptor.
    explicit StatusNotifierItemAdaptor(StatusNotifierItem& item) : item_(item) {}

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const { return item_.id_; }
    QString title() const { return item_.look_.title; }
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconThemePath() const { return item_.look_.iconThemePath; }
    QDBusObjectPath menu() const { return QDBusObjectPath(item_.menuPath_); }
    bool itemIsMenu() const { return item_.itemIsMenu_; }
    QString iconName() const { return item_.look_.iconName; }
    DbusIconPixmaps iconPixmap() const { return item_.look_.iconPixmaps; }
    DbusToolTip toolTip() const {
        // The icon name and images not named here stay empty, so the tool tip carries text alone.
        return {.title = item_.look_.toolTipTitle, .text = item_.look_.toolTipText};
    }
    // The properties for overlay and attention icons read this or noPixmaps, so a host that asks
    // for them gets an empty value and not an error.
    QString empty() const { return {}; }
    DbusIconPixmaps noPixmaps() const { return {}; }

    // Emits only the signals for parts that differ, as hosts answer each one by reading the
    // properties again. look_ must already hold the new look, or they would read the old one. A
    // change of tool tip text alone emits just NewToolTip.
    void announceLook(const StatusNotifierItem::Look& before) {
        const StatusNotifierItem::Look& now = item_.look_;
        if (now.iconName != before.iconName || now.iconThemePath != before.iconThemePath ||
            !samePixmaps(now.iconPixmaps, before.iconPixmaps)) {
            emit NewIcon();
        }
        if (now.title != before.title) {
            emit NewTitle();
        }
        if (now.toolTipTitle != before.toolTipTitle || now.toolTipText != before.toolTipText) {
            emit NewToolTip();
        }
    }

  public slots:
    // The three clicks hand over a reference to the item's handler, not a copy, so the handler set
    // when the queued call runs is the one used.
    void Activate(int x, int y) { later(item_.onActivate, x, y); }
    void SecondaryActivate(int x, int y) { later(item_.onSecondaryActivate, x, y); }
    void ContextMenu(int x, int y) { later(item_.onContextMenu, x, y); }
    void Scroll(int, const QString&) {}

  signals:
    void NewTitle();
    void NewIcon();
    void NewAttentionIcon();
    void NewOverlayIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

  private:
    // DbusIconPixmap has no equality operator, so the images are compared field by field. Order
    // counts: the same images in another order are a change.
    static bool samePixmaps(const DbusIconPixmaps& a, const DbusIconPixmaps& b) {
        if (a.size() != b.size()) {
            return false;
        }
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (a[i].width != b[i].width || a[i].height != b[i].height || a[i].argb != b[i].argb) {
                return false;
            }
        }
        return true;
    }

    // The host's call is answered first; the handler may open a menu or a window.
    void later(const std::function<void(int, int)>& handler, int x, int y) {
        // With this as the context, a call still queued when the adaptor is destroyed is dropped,
        // so the handler reference is not used after the item has gone.
        QMetaObject::invokeMethod(
            this,
            [this, &handler, x, y] {
                if (handler) {
                    handler(x, y);
                }
            },
            Qt::QueuedConnection);
    }

    // The item owns the adaptor, so the reference stays valid for the adaptor's use of it.
    StatusNotifierItem& item_;
};

StatusNotifierItem::StatusNotifierItem(QDBusConnection connection, QString id, Look look)
    : connection_(std::move(connection)),
      id_(std::move(id)),
      look_(std::move(look)),
      adaptor_(std::make_unique<StatusNotifierItemAdaptor>(*this)) {
    // Has to happen before start() exports the adaptor, whose properties use these types.
    registerStatusItemTypes();
    static std::atomic<int> instances{0};
    serviceName_ =
        QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++instances);
}

StatusNotifierItem::~StatusNotifierItem() {
    // The service watcher goes first, so giving up the name and the object cannot be interrupted
    // by a change of owner.
    watcher_.reset();
    if (onBus_) {
        connection_.unregisterService(serviceName_);
        connection_.unregisterObject(objectPath);
    }
}

bool StatusNotifierItem::start() {
    // A second call changes nothing and returns true; without a connection the result is false.
    if (onBus_ || !connection_.isConnected()) {
        return onBus_;
    }
    // The object is exported before the name is taken, so whoever sees the name finds the object
    // behind it. If the export fails, the name is not asked for.
    onBus_ = connection_.registerObject(objectPath, adaptor_.get(),
                                        QDBusConnection::ExportAllSlots |
                                            QDBusConnection::ExportAllSignals |
                                            QDBusConnection::ExportAllProperties) &&
             connection_.registerService(serviceName_);
    if (!onBus_) {
        // When only the name was refused, the object is already exported and has to come off for a
        // later start() to begin afresh.
        connection_.unregisterObject(objectPath);
        std::fprintf(stderr, "clatterly: cannot put the tray icon on the session bus: %s\n",
                     qPrintable(connection_.lastError().message()));
        return false;
    }
    // Set up before the owner is asked for, so a watcher that appears between the two steps is not
    // missed.
    watcher_ = std::make_unique<QDBusServiceWatcher>(
        QString::fromLatin1(watcherService), connection_, QDBusServiceWatcher::WatchForOwnerChange);
    QObject::connect(watcher_.get(), &QDBusServiceWatcher::serviceOwnerChanged, &context_,
                     [this](const QString&, const QString&, const QString& newOwner) {
                         watcherOwnerChanged(newOwner);
                     });
    // Asked once now, so the caller knows at once whether a host is there; later changes
    // arrive from the service watcher.
    const QDBusReply<QString> owner =
        connection_.interface()->serviceOwner(QString::fromLatin1(watcherService));
    if (owner.isValid() && !owner.value().isEmpty()) {
        watcherOwnerChanged(owner.value());
    }
    return true;
}

// Starts over for each owner. A watcher that restarts gives two calls, one with an empty name and
// one with the new owner; onHostChange runs for both, and again when the new watcher accepts the
// registration.
void StatusNotifierItem::watcherOwnerChanged(const QString& newOwner) {
    // The first answer and the watcher's signal may both tell of the same owner.
    if (newOwner == watcherOwner_) {
        return;
    }
    watcherOwner_ = newOwner;
    watcherPresent_ = !newOwner.isEmpty();
    // The state is reset before registering, because registerWithWatcher counts up from
    // registrations_ and captures watcherOwner_ for its answer.
    registered_ = false;
    registrations_ = 0;
    if (watcherPresent_) {
        registerWithWatcher();
    }
    if (onHostChange) {
        onHostChange();
    }
}

// Sends the request and returns; registered_ becomes true only when the watcher's answer arrives.
// A refusal or timeout is not tried again until the owner changes.
void StatusNotifierItem::registerWithWatcher() {
    ++registrations_;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(watcherService), QStringLiteral("/StatusNotifierWatcher"),
        QString::fromLatin1(watcherService), QStringLiteral("RegisterStatusNotifierItem"));
    call << serviceName_;
    auto* pending =
        new QDBusPendingCallWatcher(connection_.asyncCall(call, kRegisterTimeoutMs), &context_);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, &context_,
                     [this, owner = watcherOwner_](QDBusPendingCallWatcher* answer) {
                         answer->deleteLater();
                         // An answer from a watcher that has gone since does not count.
                         if (owner != watcherOwner_) {
                             return;
                         }
                         if (answer->isError()) {
                             // Said once: a watcher that refuses keeps refusing.
                             if (!saidRefusal_) {
                                 saidRefusal_ = true;
                                 std::fprintf(stderr,
                                              "clatterly: the tray host did not take the icon: "
                                              "%s\n",
                                              qPrintable(answer->error().message()));
                             }
                             return;
                         }
                         registered_ = true;
                         if (onHostChange) {
                             onHostChange();
                         }
                         // Acceptance alone is not relied on: the checks start at 0 after every
                         // accepted registration, including a repeated one.
                         confirmRegistration(0);
                     });
}

// Looks up to three times whether the watcher still lists the item. Each wait begins after the
// previous check's answer, so the checks fall roughly 1, 4 and 10 seconds after the registration
// was accepted.
void StatusNotifierItem::confirmRegistration(int check) {
    constexpr int kChecksMs[] = {1000, 3000, 6000};
    // Counts the first registration too, so one owner gets at most three repeats;
    // watcherOwnerChanged resets the count.
    constexpr int kMostRegistrations = 4;
    if (check >= static_cast<int>(std::size(kChecksMs))) {
        return;
    }
    QTimer::singleShot(kChecksMs[check], &context_, [this, check, owner = watcherOwner_] {
        // The watcher may have gone or been replaced during the wait; a new owner has its own
        // registration and its own checks.
        if (owner != watcherOwner_ || !watcherPresent_) {
            return;
        }
        QDBusMessage get = QDBusMessage::createMethodCall(
            QString::fromLatin1(watcherService), QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QString::fromLatin1(watcherService)
            << QStringLiteral("RegisteredStatusNotifierItems");
        auto* pending =
            new QDBusPendingCallWatcher(connection_.asyncCall(get, kRegisterTimeoutMs), &context_);
        QObject::connect(pending, &QDBusPendingCallWatcher::finished, &context_,
                         [this, check, owner](QDBusPendingCallWatcher* answer) {
                             answer->deleteLater();
                             // A failed read says nothing about whether the item is listed, so it
                             // ends the checks without registering again.
                             if (owner != watcherOwner_ || answer->isError()) {
                                 return;
                             }
                             const QDBusReply<QDBusVariant> reply = *answer;
                             // Entries name the item by its service, well-known or unique, and its
                             // path.
                             const QString unique = connection_.baseService();
                             bool listed = false;
                             for (const QString& entry : reply.value().variant().toStringList()) {
                                 // Takes the part before the first slash:
                                 // ":1.42/StatusNotifierItem" gives ":1.42", and an entry without
                                 // a path is kept whole.
                                 const QString service = entry.section('/', 0, 0);
                                 listed = listed || service == serviceName_ || service == unique;
                             }
                             if (listed) {
                                 confirmRegistration(check + 1);
                             } else if (registrations_ < kMostRegistrations) {
                                 // Not listed, so the acceptance no longer holds; when the new
                                 // request is accepted, the checks begin again from the first.
                                 registered_ = false;
                                 registerWithWatcher();
                             }
                         });
    });
}

void StatusNotifierItem::setLook(Look look) {
    // The new look is in place before the signals go out, and the old one is kept for the
    // comparison. Before start() it is only stored, to be read once the item is exported.
    const Look before = std::exchange(look_, std::move(look));
    if (onBus_) {
        adaptor_->announceLook(before);
    }
}

// Only stores the values; no signal is sent, so a host sees them the next time it reads Menu and
// ItemIsMenu.
void StatusNotifierItem::setMenu(const QString& path, bool itemIsMenu) {
    menuPath_ = path;
    itemIsMenu_ = itemIsMenu;
}

}  // namespace clatterly

#include "StatusNotifierItem.moc"
