// The tray icon as a StatusNotifierItem, driven over a private session bus the way tray
// hosts drive it: a watcher that starts after the icon was shown, the item's properties,
// the exported menu read with GetLayout and clicked with Event, and the item's clicks.
#include "support/WidgetApplication.h"

#include "support/DbusSession.h"
#include "support/DbusSignalRecorder.h"
#include "support/FakeStatusNotifierWatcher.h"
#include "support/MenuFixture.h"
#include "support/WaitFor.h"
#include "ui/qt/StatusIconArtwork.h"
#include "ui/qt/StatusNotifierTray.h"
#include "ui/qt/StatusTrayView.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <gtest/gtest.h>

#include <memory>

namespace clatterly {
namespace {

using namespace test;

// These names are fixed by the StatusNotifierItem and dbusmenu protocols; a host looks for exactly
// these strings.
const QString kItemPath = QStringLiteral("/StatusNotifierItem");
const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kMenuInterface = QStringLiteral("com.canonical.dbusmenu");

// A menu row as a host reads it off the bus.
struct Row {
    int id = 0;
    QVariantMap properties;
    std::vector<Row> children;
    QString label() const { return properties.value(QStringLiteral("label")).toString(); }
};

// Reads one (ia{sv}av) structure: the id, the properties, then an array of children, each wrapped
// in a variant. The reads must follow that order, and every begin needs its matching end. The
// recursion stops at rows whose array is empty.
Row readRow(const QDBusArgument& argument) {
    Row row;
    argument.beginStructure();
    argument >> row.id >> row.properties;
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // Qt leaves a nested structure undecoded inside the variant as a QDBusArgument, so the
        // child can go through the same function.
        row.children.push_back(readRow(child.variant().value<QDBusArgument>()));
    }
    argument.endArray();
    argument.endStructure();
    return row;
}

// The top rows as text, one a line: "---" a separator, "(Title)" a disabled row, "[x]" and
// "[ ]" check boxes, "(o)" and "( )" choices, "Title >" a submenu.
std::string describe(const std::vector<Row>& rows) {
    std::string text;
    for (const Row& row : rows) {
        const QVariantMap& p = row.properties;
        // Separators have no text to show, so the loop moves on before label and marks are looked
        // at.
        if (p.value(QStringLiteral("type")).toString() == QStringLiteral("separator")) {
            text += "---\n";
            continue;
        }
        std::string line = row.label().toStdString();
        const QString toggle = p.value(QStringLiteral("toggle-type")).toString();
        // A missing toggle-state converts to 0 and so counts as off.
        const bool on = p.value(QStringLiteral("toggle-state")).toInt() == 1;
        if (toggle == QStringLiteral("checkmark")) {
            line = (on ? "[x] " : "[ ] ") + line;
        } else if (toggle == QStringLiteral("radio")) {
            line = (on ? "(o) " : "( ) ") + line;
        }
        // A row without the "enabled" property counts as enabled. The brackets go round any mark
        // added above, so a disabled ticked box reads "([x] Title)".
        if (!p.value(QStringLiteral("enabled"), true).toBool()) {
            line = "(" + line + ")";
        }
        if (p.value(QStringLiteral("children-display")).toString() == QStringLiteral("submenu")) {
            line += " >";
        }
        text += line + "\n";
    }
    return text;
}

// The row reached through these labels, or null.
const Row* findRow(const std::vector<Row>& rows, std::initializer_list<const char*> labels) {
    // Goes down one level per label, so {"Pitch Variation", "± 10"} looks in the top rows and then
    // in that row's children. If two rows at a level share a label, the last one wins. The result
    // points into the caller's rows and is valid only as long as they are.
    const std::vector<Row>* level = &rows;
    const Row* found = nullptr;
    for (const char* label : labels) {
        found = nullptr;
        for (const Row& row : *level) {
            if (row.label() == QString::fromUtf8(label)) {
                found = &row;
            }
        }
        if (found == nullptr) {
            return nullptr;
        }
        level = &found->children;
    }
    return found;
}

// Joins the menu fixture's controller, settings and state to a tray on a private bus. A test calls
// start() first, then plays the host through call() and the helpers built on it.
class StatusNotifierTrayTest : public ::testing::Test, public MenuFixture {
  protected:
    static void SetUpTestSuite() { ensureWidgetApplication(); }

    StatusNotifierTrayTest() {
        // The single pack is also the current keyboard, which gives the "Acme >" row under
        // "(Keyboard)" in the expected menu.
        library = {makePack(1, "Cedar", "Acme", "Kai")};
        currentKeyboard = library[0];
        menuText();
    }

    ~StatusNotifierTrayTest() override {
        // The controller gets the fixture's own view back before the tray is destroyed, so it
        // never holds a pointer to a dead view.
        controller().setView(&view);
        tray.reset();
    }

    // Shows the tray icon on the private bus; returns whether a host was there.
    bool start(MenuWidgets::Form form) {
        tray = std::make_unique<StatusTrayView>(controller(), localization, dispatcher, form,
                                                artwork, appBus.get());
        // The controller has to know the tray as its view before the icon is shown and hosts begin
        // to ask for the menu.
        controller().setView(tray.get());
        return tray->show();
    }

    // Needs start() to have run, since the tray is null until then.
    QString service() const { return tray->statusNotifier()->item().serviceName(); }

    // A host's call; the program answers it in this process's event loop meanwhile.
    QDBusMessage call(const QString& path, const QString& interface, const QString& method,
                      const QVariantList& arguments = {}) {
        QDBusMessage message = QDBusMessage::createMethodCall(service(), path, interface, method);
        message.setArguments(arguments);
        // BlockWithGui keeps the event loop turning during the wait. The object that answers lives
        // in this same process, so a plain blocking call would keep it from replying until the
        // 5000 ms ran out.
        return host.get().call(message, QDBus::BlockWithGui, 5000);
    }

    QVariantMap itemProperties() {
        const QDBusMessage reply =
            call(kItemPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                 QStringLiteral("GetAll"), {kItemInterface});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // An error reply fails the expectation above but does not end the test; the caller goes on
        // with whatever the first argument converts to.
        return qdbus_cast<QVariantMap>(reply.arguments().value(0));
    }

    std::vector<Row> layout() {
        // The arguments ask for the root row 0, all levels (-1) and, with an empty list, every
        // property. The reply holds a revision number and the root row.
        const QDBusMessage reply = call(QStringLiteral("/MenuBar"), kMenuInterface,
                                        QStringLiteral("GetLayout"), {0, -1, QStringList()});
        EXPECT_EQ(reply.signature(), QStringLiteral("u(ia{sv}av)"))
            << reply.errorMessage().toStdString();
        // An error reply does not have the two arguments, so it ends as an empty menu instead of
        // being read as a layout.
        if (reply.arguments().size() != 2) {
            return {};
        }
        // The root row is only a container, so its children are returned as the top rows.
        return readRow(reply.arguments()[1].value<QDBusArgument>()).children;
    }

    // Event takes the row id, the event name, a variant of data and an unsigned timestamp. The
    // explicit QDBusVariant and 0u give the last two the D-Bus types v and u.
    QDBusMessage click(int id) {
        return call(QStringLiteral("/MenuBar"), kMenuInterface, QStringLiteral("Event"),
                    {id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)),
                     QVariant::fromValue(0u)});
    }

    void itemCall(const char* method, int x = 0, int y = 0) {
        const QDBusMessage reply =
            call(kItemPath, kItemInterface, QString::fromLatin1(method), {x, y});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    }

    // The order of the members matters: both connections need the session's address, and
    // destruction runs in reverse, so the session goes last.
    DbusSession session;
    BusConnection appBus{session.address()};
    // A second connection separate from the program's, so calls and signals really cross the bus
    // as they do with a panel.
    BusConnection host{session.address()};
    const StatusIconArtwork artwork{StatusIconArtwork::defaultFile()};
    std::unique_ptr<StatusTrayView> tray;
};

TEST_F(StatusNotifierTrayTest, RegistersWithAHostThatStartsLaterAndAgainAfterItRestarts) {
    // No watcher runs yet, so showing the icon reports no host. The observer is attached only
    // afterwards, so its list starts with the first change.
    EXPECT_FALSE(start(MenuWidgets::Form::plain));
    EXPECT_FALSE(tray->hasHost());
    std::vector<bool> hostChanges;
    tray->setHostObserver([&](bool hasHost) { hostChanges.push_back(hasHost); });

    auto watcher = std::make_unique<FakeStatusNotifierWatcher>(session.address());
    ASSERT_TRUE(watcher->registered());
    // Registration happens through bus messages after the watcher appears, so it has to be waited
    // for.
    ASSERT_TRUE(waitFor([&] { return !watcher->items().isEmpty(); }));
    EXPECT_EQ(watcher->items(), QStringList{service()});
    EXPECT_TRUE(service().startsWith(QStringLiteral("org.kde.StatusNotifierItem-")));
    EXPECT_TRUE(tray->hasHost());

    const QVariantMap properties = itemProperties();
    // In the plain form the host draws the menu itself: the item says it is a menu and points to
    // the exported one.
    EXPECT_EQ(properties.value("ItemIsMenu").toBool(), true);
    EXPECT_EQ(qdbus_cast<QDBusObjectPath>(properties.value("Menu")).path(), "/MenuBar");
    EXPECT_EQ(properties.value("IconName").toString(), "app.clatterly.Clatterly-symbolic");
    EXPECT_TRUE(properties.value("IconThemePath").toString().endsWith("/icons"));
    EXPECT_EQ(properties.value("Status").toString(), "Active");
    EXPECT_EQ(properties.value("Category").toString(), "ApplicationStatus");
    EXPECT_EQ(properties.value("Title").toString(), "Clatterly");
    const QDBusArgument pixmaps = properties.value("IconPixmap").value<QDBusArgument>();
    // Only the wire types are checked here: a list of width, height and bytes for the pixmaps, and
    // a structure that contains such a list for the tooltip.
    EXPECT_EQ(pixmaps.currentSignature(), "a(iiay)");
    EXPECT_EQ(properties.value("ToolTip").value<QDBusArgument>().currentSignature(),
              "(sa(iiay)ss)");

    // The panel restarts: the item registers with the new watcher.
    watcher.reset();
    ASSERT_TRUE(waitFor([&] { return !tray->hasHost(); }));
    watcher = std::make_unique<FakeStatusNotifierWatcher>(session.address());
    ASSERT_TRUE(waitFor([&] { return !watcher->items().isEmpty(); }));
    EXPECT_EQ(watcher->items(), QStringList{service()});
    // One entry per change: the first watcher arrives, it goes away, the second arrives.
    EXPECT_EQ(hostChanges, (std::vector<bool>{true, false, true}));
}

TEST_F(StatusNotifierTrayTest, RowsKeepTheirIdsAcrossRebuildsAndEachChangeIsAnnouncedOnce) {
    FakeStatusNotifierWatcher watcher(session.address());
    EXPECT_TRUE(start(MenuWidgets::Form::plain));
    // The recorders listen on the host's connection and need the service name, so they come after
    // start(). The counts from here on are running totals: every step below states how many
    // announcements there have been so far.
    DbusSignalRecorder layoutUpdates(host.get(), service(), "/MenuBar", kMenuInterface,
                                     "LayoutUpdated");
    DbusSignalRecorder propertyUpdates(host.get(), service(), "/MenuBar", kMenuInterface,
                                       "ItemsPropertiesUpdated");
    ASSERT_TRUE(layoutUpdates.isConnected() && propertyUpdates.isConnected());

    const std::vector<Row> rows = layout();
    EXPECT_EQ(describe(rows),
              "[x] Clatterly\n"
              "---\n"
              "Volume >\n"
              "---\n"
              "Pitch Variation >\n"
              "---\n"
              "(Keyboard)\n"
              "Acme >\n"
              "---\n"
              "Quick Options... >\n"
              "Settings...\n"
              "---\n"
              "Quit\n");
    std::string volumes;
    // Eleven rows from 0% to 100%, with only 50% marked as chosen.
    for (int percent = 0; percent <= 100; percent += 10) {
        volumes += (percent == 50 ? "(o) " : "( ) ") + std::to_string(percent) + "%\n";
    }
    EXPECT_EQ(describe(findRow(rows, {"Volume"})->children), volumes);
    ASSERT_NE(findRow(rows, {"Pitch Variation", "± 10"}), nullptr);
    // The ids are copied as numbers because the layout is fetched again later and only the id ties
    // an old row to a new one.
    const int tenId = findRow(rows, {"Pitch Variation", "± 10"})->id;
    const int switchId = findRow(rows, {"Clatterly"})->id;

    // Rows appear above the pitch row: one announcement, and the ids read before still work.
    controller().setNeedsAuthorization(true);
    // The controller's change is let through by draining the dispatcher by hand; only then is the
    // signal waited for.
    dispatcher.drain();
    ASSERT_TRUE(waitFor([&] { return layoutUpdates.count() == 1; }));
    const std::vector<Row> withPermission = layout();
    ASSERT_NE(findRow(withPermission, {"Grant Access"}), nullptr);
    const int grantId = findRow(withPermission, {"Grant Access"})->id;
    EXPECT_EQ(findRow(withPermission, {"Pitch Variation", "± 10"})->id, tenId);
    // The click uses the id read before the rebuild, so it works only if the row kept it.
    EXPECT_EQ(click(tenId).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitFor([&] { return settings.pitchVariation() == 10.0f; }));
    dispatcher.drain();
    ASSERT_TRUE(waitFor([&] { return layoutUpdates.count() == 2; }));
    EXPECT_EQ(describe(findRow(layout(), {"Pitch Variation"})->children),
              "( ) ± 0\n( ) ± 2.5\n( ) ± 5\n( ) ± 7.5\n(o) ± 10\n");

    // A rebuild that changes nothing says nothing; a host that opens the menu gets it
    // rebuilt first, and is told whether it changed.
    controller().rebuildMenu();
    const auto aboutToShow = [&] {
        return call("/MenuBar", kMenuInterface, "AboutToShow", {0}).arguments().value(0);
    };
    // The rebuild just before changed nothing, so the host is told that its copy is still good.
    EXPECT_EQ(aboutToShow(), QVariant(false));
    settings.setPitchVariation(5.0f);
    // The dispatcher is not drained after the pitch changes, so the answer true shows that
    // AboutToShow itself brought the menu up to date.
    EXPECT_EQ(aboutToShow(), QVariant(true));
    // Messages from one sender arrive in order, so once this reply is in, a signal sent before it
    // has arrived too. The total of 3 can then be checked without waiting: two earlier changes and
    // the pitch, with nothing for the empty rebuild.
    layout();
    EXPECT_EQ(layoutUpdates.count(), 3);

    // A row that has gone is refused; the switch still works by its first id.
    controller().setNeedsAuthorization(false);
    dispatcher.drain();
    ASSERT_TRUE(waitFor([&] { return layoutUpdates.count() == 4; }));
    // The "Grant Access" row left the menu with the permission request, and its old id now gets an
    // error reply instead of reaching some other row.
    EXPECT_EQ(click(grantId).type(), QDBusMessage::ErrorMessage);
    EXPECT_EQ(click(switchId).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(waitFor([&] { return !appState.isEnabled(); }));
    dispatcher.drain();
    EXPECT_EQ(findRow(layout(), {"Clatterly"})->properties.value("toggle-state").toInt(), 0);
    EXPECT_EQ(layoutUpdates.count(), 5);
    // Changed check marks and choices were announced through LayoutUpdated as well, never as
    // property updates.
    EXPECT_EQ(propertyUpdates.count(), 0);
}

TEST_F(StatusNotifierTrayTest, MiddleClickFlipsTheSwitchAndTheIconShowsIt) {
    FakeStatusNotifierWatcher watcher(session.address());
    start(MenuWidgets::Form::plain);
    // Attached after start(), so only icon changes from here on are counted.
    DbusSignalRecorder newIcons(host.get(), service(), kItemPath, kItemInterface, "NewIcon");

    // A host that sends the primary click anyway changes nothing: it opens the menu.
    itemCall("Activate", 10, 10);
    itemCall("ContextMenu", 10, 10);
    // One more round trip gives the two clicks time to take effect before the switch is read.
    layout();
    EXPECT_TRUE(appState.isEnabled());

    itemCall("SecondaryActivate", 10, 10);
    ASSERT_TRUE(waitFor([&] { return !appState.isEnabled(); }));
    // The first flip must announce exactly one new icon; a host reads the icon name again when it
    // gets this signal, as the next line does.
    ASSERT_TRUE(waitFor([&] { return newIcons.count() == 1; }));
    EXPECT_EQ(itemProperties().value("IconName").toString(),
              "app.clatterly.Clatterly-off-symbolic");
    itemCall("SecondaryActivate", 10, 10);
    ASSERT_TRUE(waitFor([&] { return appState.isEnabled(); }));
    EXPECT_EQ(itemProperties().value("IconName").toString(), "app.clatterly.Clatterly-symbolic");
}

TEST_F(StatusNotifierTrayTest, OnX11TheDrawnMenuOpensWhereTheHostSaysAndTheRightClickFlips) {
    FakeStatusNotifierWatcher watcher(session.address());
    EXPECT_TRUE(start(MenuWidgets::Form::drawn));
    ASSERT_TRUE(waitFor([&] { return !watcher.items().isEmpty(); }));
    const QVariantMap properties = itemProperties();
    // In the drawn form the program shows its own menu: the item denies being a menu and names a
    // path that stands for no exported one, so hosts send the clicks with their position.
    EXPECT_EQ(properties.value("ItemIsMenu").toBool(), false);
    EXPECT_EQ(qdbus_cast<QDBusObjectPath>(properties.value("Menu")).path(), "/NO_DBUSMENU");

    itemCall("Activate", 120, 40);
    ASSERT_TRUE(waitFor([&] { return tray->menu().isVisible(); }));
    EXPECT_EQ(tray->menu().pos(), QPoint(120, 40));
    // Hidden again so that the visibility check after ContextMenu speaks only about that click.
    tray->menu().hide();

    itemCall("ContextMenu", 120, 40);
    ASSERT_TRUE(waitFor([&] { return !appState.isEnabled(); }));
    EXPECT_FALSE(tray->menu().isVisible());
    // The switch was turned off by the right click, so the middle click has to turn it on again.
    itemCall("SecondaryActivate", 120, 40);
    ASSERT_TRUE(waitFor([&] { return appState.isEnabled(); }));
}

}  // namespace
}  // namespace clatterly
