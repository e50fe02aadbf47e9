#pragma once

#include "support/DbusSession.h"

#include <QDBusVirtualObject>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <string>
#include <vector>

namespace clatterly::test {

// Stand-ins for the desktop services Clatterly talks to, each on its own connection to a
// private bus and served by the test's Qt event loop (waitFor keeps it running).

// An MPRIS media player "org.mpris.MediaPlayer2.<id>" with a PlaybackStatus.
class FakeMprisPlayer final : public QDBusVirtualObject {
  public:
    FakeMprisPlayer(const std::string& address, const std::string& playerId,
                    QString status = QStringLiteral("Playing"));
    ~FakeMprisPlayer() override;

    bool registered() const { return registered_; }
    void setStatus(QString status) { status_ = std::move(status); }
    // A hung player takes calls and never answers.
    void setHung(bool hung) { hung_ = hung; }
    int statusQueries() const { return statusQueries_; }

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  private:
    BusConnection bus_;
    QString busName_;
    QString status_;
    bool hung_ = false;
    bool registered_ = false;
    int statusQueries_ = 0;
};

// A notification server on org.freedesktop.Notifications that records what it is asked.
class FakeNotificationServer final : public QDBusVirtualObject {
  public:
    struct Notification {
        uint32_t id;
        QString appName;
        QString summary;
        QString body;
        QVariantMap hints;
    };

    explicit FakeNotificationServer(const std::string& address);
    ~FakeNotificationServer() override;

    bool registered() const { return registered_; }
    // What GetCapabilities answers.
    QStringList capabilities{QStringLiteral("body")};
    const std::vector<Notification>& notifications() const { return notifications_; }
    const std::vector<uint32_t>& closed() const { return closed_; }
    // Ids of notifications still shown.
    std::vector<uint32_t> shown() const;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  private:
    BusConnection bus_;
    bool registered_ = false;
    uint32_t nextId_ = 1;
    std::vector<Notification> notifications_;
    std::vector<uint32_t> closed_;
};

// A file manager on org.freedesktop.FileManager1 that records the folders it is asked to show.
class FakeFileManager final : public QDBusVirtualObject {
  public:
    explicit FakeFileManager(const std::string& address);
    ~FakeFileManager() override;

    bool registered() const { return registered_; }
    const std::vector<QStringList>& shownFolders() const { return shownFolders_; }

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

  private:
    BusConnection bus_;
    bool registered_ = false;
    std::vector<QStringList> shownFolders_;
};

// logind's name and its PrepareForSleep signal.
class FakeLogind {
  public:
    explicit FakeLogind(const std::string& address);
    ~FakeLogind();

    bool registered() const { return registered_; }
    void emitPrepareForSleep(bool sleeping);

  private:
    BusConnection bus_;
    bool registered_ = false;
};

}  // namespace clatterly::test
