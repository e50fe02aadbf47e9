/*
 * Fills a Qt menu from the menu controller's model in two forms and checks that both show the same
 * state and act on it. The drawn form contains widgets such as the switch and the slider, while
 * the plain form uses ordinary items that a tray host can display. Choosing a row changes the
 * fixture's settings and app state or is recorded there, and a later fill builds the rows anew
 * from the current state. The tray view tests cover the icon, the exported menu and the import
 * failure message. Texts from packs and archives are checked to stay plain text.
 */
#include "support/WidgetApplication.h"

#include "settings/SettingsEngine.h"
#include "support/FifoTripwire.h"
#include "support/MenuFixture.h"
#include "ui/qt/ClatterlyToggle.h"
#include "ui/qt/EnableAppMenuItem.h"
#include "ui/qt/MenuWidgets.h"
#include "ui/qt/PitchVariationButtonRow.h"
#include "ui/qt/StatusIconArtwork.h"
#include "ui/qt/StatusNotifierTray.h"
#include "ui/qt/StatusTrayView.h"
#include "ui/qt/VolumeSliderMenuItem.h"

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QWidgetAction>

#include <gtest/gtest.h>

#include <algorithm>

namespace clatterly {
namespace {

using namespace test;

// The library, settings, controller and dispatcher come from MenuFixture. As a base class it is
// destroyed after the menu declared here, so the rows go before the objects they work with.
class MenuWidgetsTest : public ::testing::Test, public MenuFixture {
  protected:
    static void SetUpTestSuite() { ensureWidgetApplication(); }

    MenuWidgetsTest() {
        // The library has to be in place before menuText() is called. One keyboard pack and one
        // mouse pack give the menu a brand for each kind, and the keyboard pack is the selected
        // one.
        library = {makePack(1, "Cedar", "Acme", "Kai"), makePack(2, "Pebble", "Rock", "", "mouse")};
        currentKeyboard = library[0];
        menuText();
    }

    // Reads the controller's present menu, so a test that changes settings or packs calls
    // menuText() again before filling.
    void fill(MenuWidgets::Form form) {
        MenuWidgets::fill(menu, controller().menu(), form, controller(), dispatcher);
    }

    // Looks at one level only, so a submenu has to be passed in itself. The whole text must match.
    // If nothing does, the failure is recorded and the result is null, which callers check where
    // they go on to use it.
    QAction* actionNamed(QMenu& in, const QString& text) {
        for (QAction* action : in.actions()) {
            if (action->text() == text) {
                return action;
            }
        }
        ADD_FAILURE() << "no action " << text.toStdString();
        return nullptr;
    }

    QMenu menu;
};

TEST_F(MenuWidgetsTest, DrawnMenuHoldsTheControlsAndRunsTheRows) {
    fill(MenuWidgets::Form::drawn);
    // The control sits inside an action of the menu, and findChild searches through all levels
    // below it.
    auto* row = menu.findChild<EnableAppMenuItem*>();
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->label()->text(), "Clatterly");
    EXPECT_TRUE(row->toggle()->isOn());
    ASSERT_NE(menu.findChild<VolumeSliderMenuItem*>(), nullptr);
    EXPECT_DOUBLE_EQ(menu.findChild<VolumeSliderMenuItem*>()->volume(), 0.5);
    ASSERT_NE(menu.findChild<PitchVariationButtonRow*>(), nullptr);
    EXPECT_EQ(menu.findChild<PitchVariationButtonRow*>()->buttons().size(), 5u);

    QAction* acme = actionNamed(menu, "Acme");
    ASSERT_TRUE(acme && acme->menu());
    // Bold marks the brand that holds the selected pack; the other brand stays normal.
    EXPECT_TRUE(acme->font().bold());
    EXPECT_FALSE(actionNamed(menu, "Rock")->font().bold());
    QAction* cedar = actionNamed(*acme->menu(), "Cedar");
    ASSERT_TRUE(cedar);
    EXPECT_TRUE(cedar->isChecked());
    EXPECT_EQ(actionNamed(menu, "Quit")->shortcut(), QKeySequence("Ctrl+Q"));

    // Chosen rows reach the controller.
    cedar->trigger();
    EXPECT_EQ(selections, std::vector<std::string>{"keyboard Cedar"});
    // "Quick Options..." is a submenu of its own, so the row is looked up in two steps.
    QAction* ignoreRapid =
        actionNamed(*actionNamed(menu, "Quick Options...")->menu(), "Ignore rapid key events");
    ignoreRapid->trigger();
    EXPECT_TRUE(settings.ignoreRapidKeyEvents());
    EXPECT_TRUE(ignoreRapid->isChecked());
    QTest::mouseClick(row->toggle(), Qt::LeftButton);
    EXPECT_FALSE(appState.isEnabled());
    actionNamed(menu, "Quit")->trigger();
    EXPECT_EQ(terminations, 1);

    // A rebuild replaces every row.
    dispatcher.drain();
    fill(MenuWidgets::Form::drawn);
    // Replaced rows are deleted through Qt's deferred deletion, and no event loop is running here
    // to carry it out. Without this call the old row would still be found, and the count would be
    // 2.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(menu.findChildren<EnableAppMenuItem*>().size(), 1u);
    // The switch was turned off above, so an off switch shows that the new row was built from the
    // current state.
    EXPECT_FALSE(menu.findChild<EnableAppMenuItem*>()->toggle()->isOn());
}

TEST_F(MenuWidgetsTest, PlainMenuOffersEveryRowAsOrdinaryItems) {
    // 37 % is none of the choices offered, so the menu must tick the nearest one, 40 %.
    settings.setVolumeForDevice(0.37f, "sink.speakers");
    settings.setPitchVariation(7.5f);
    menuText();
    fill(MenuWidgets::Form::plain);
    EXPECT_EQ(menu.findChild<EnableAppMenuItem*>(), nullptr);
    // Only ordinary items: a tray host cannot show widgets.
    for (QAction* action : menu.findChildren<QAction*>()) {
        EXPECT_EQ(qobject_cast<QWidgetAction*>(action), nullptr) << action->text().toStdString();
    }
    QAction* keyboardHeader = actionNamed(menu, "Keyboard");
    ASSERT_TRUE(keyboardHeader);
    // In the plain form a section heading is an item like the others, so it is disabled to keep it
    // from being chosen.
    EXPECT_FALSE(keyboardHeader->isEnabled());

    QAction* enable = actionNamed(menu, "Clatterly");
    ASSERT_TRUE(enable);
    EXPECT_TRUE(enable->isCheckable());
    EXPECT_TRUE(enable->isChecked());

    QMenu* volume = actionNamed(menu, "Volume")->menu();
    ASSERT_TRUE(volume);
    QStringList choices;
    QString checked;
    for (QAction* action : volume->actions()) {
        choices << action->text();
        if (action->isChecked()) {
            checked = action->text();
        }
    }
    // Eleven choices take the place of the slider, which this form cannot show.
    EXPECT_EQ(choices.size(), 11);
    EXPECT_EQ(checked, "40%");
    // The choice is stored for the current output device, the same one whose volume was set at the
    // start.
    actionNamed(*volume, "80%")->trigger();
    EXPECT_FLOAT_EQ(settings.volumeForDevice("sink.speakers"), 0.8f);

    QMenu* pitch = actionNamed(menu, "Pitch Variation")->menu();
    ASSERT_TRUE(pitch);
    EXPECT_TRUE(actionNamed(*pitch, "± 7.5")->isChecked());
    actionNamed(*pitch, "± 2.5")->trigger();
    EXPECT_FLOAT_EQ(settings.pitchVariation(), 2.5f);

    enable->trigger();
    EXPECT_FALSE(appState.isEnabled());
}

// Pack names are text: never markup (a label would load the <img> from disk) and never a
// mnemonic (an "&" would vanish and underline the next letter).
TEST_F(MenuWidgetsTest, PackNamesShowAsTheyAreInBothForms) {
    // The image in the markup points at this FIFO. If a label took the name for rich text, it
    // would open the file, and the tripwire would tell.
    const FifoTripwire fifo(home.root() / "fifo");
    const std::string markup =
        "<font color=red size=7>X</font><img src=\"" + fifo.path().string() + "\">";
    library = {makePack(1, "R&D " + markup, "Tom & Jerry " + markup, "A&B " + markup)};
    currentKeyboard = library[0];
    // The library was exchanged after the fixture's constructor had already used the old one, so
    // the change is announced before the menu is read again.
    center.post(SettingsEngine::soundpackLibraryDidChange);
    menuText();
    for (const auto form : {MenuWidgets::Form::drawn, MenuWidgets::Form::plain}) {
        SCOPED_TRACE(form == MenuWidgets::Form::drawn ? "drawn" : "plain");
        fill(form);
        QAction* brand = nullptr;
        for (QAction* action : menu.actions()) {
            // text() would hold the doubled "&&" that keeps Qt from making a mnemonic. iconText()
            // undoes this and gives the name as the user sees it.
            if (action->iconText() == QString::fromStdString("Tom & Jerry " + markup)) {
                brand = action;
            }
        }
        ASSERT_TRUE(brand && brand->menu());
        QStringList shown;
        for (QAction* action : brand->menu()->actions()) {
            // The two forms show a name in different ways: a widget row holds it in a label, an
            // ordinary item in its own text. Collecting both into one list lets the same
            // expectation serve for either form.
            if (auto* row = qobject_cast<QWidgetAction*>(action)) {
                for (QLabel* label : row->defaultWidget()->findChildren<QLabel*>()) {
                    EXPECT_EQ(label->textFormat(), Qt::PlainText);
                    shown << label->text();
                }
            } else if (!action->isSeparator()) {
                shown << action->iconText();
            }
        }
        EXPECT_EQ(shown, (QStringList{QString::fromStdString("by A&B " + markup),
                                      QString::fromStdString("R&D " + markup)}));
        // Drawing the menus makes the labels lay out their text, which is when an image in rich
        // text would be loaded.
        brand->menu()->grab();
        menu.grab();
        // Both forms share one menu, so the rows of this round are cleared away before the next
        // one fills it.
        dispatcher.drain();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_FALSE(fifo.tripped());
}

TEST_F(MenuWidgetsTest, TrayViewDimsTheIconAndExportsOnlyThePlainMenu) {
    const StatusIconArtwork artwork(StatusIconArtwork::defaultFile());
    ASSERT_TRUE(artwork.isValid());
    StatusTrayView drawn(controller(), localization, dispatcher, MenuWidgets::Form::drawn, artwork);
    controller().setView(&drawn);
    // The drawn form opens its own QMenu, so nothing is exported for a tray host to show.
    EXPECT_EQ(drawn.statusNotifier()->menuExporter(), nullptr);
    EXPECT_FALSE(drawn.menu().actions().isEmpty());
    const auto alphaOfIcon = [&] {
        // The icon is read again at each call, because its pixmaps change with the enabled state.
        // In the 24-pixel image the middle pixel's alpha is byte (12 * 24 + 12) * 4 = 1200.
        const DbusIconPixmaps pixmaps = drawn.statusNotifier()->item().look().iconPixmaps;
        const auto found = std::find_if(pixmaps.begin(), pixmaps.end(),
                                        [](const DbusIconPixmap& p) { return p.width == 24; });
        EXPECT_NE(found, pixmaps.end());
        // ARGB in network byte order: alpha first, at the middle pixel.
        return found == pixmaps.end() ? 0
                                      : static_cast<unsigned char>(found->argb[(12 * 24 + 12) * 4]);
    };
    const int bright = alphaOfIcon();
    EXPECT_EQ(drawn.statusNotifier()->item().look().iconName, "app.clatterly.Clatterly-symbolic");

    // A secondary click switches Clatterly off, and the second one further down switches it on
    // again.
    controller().onStatusBarIconClick(MenuBarController::Click::secondary);
    EXPECT_DOUBLE_EQ(drawn.iconAlpha(), 0.3);
    EXPECT_EQ(drawn.statusNotifier()->item().look().iconName,
              "app.clatterly.Clatterly-off-symbolic");
    // Alpha is stored in whole bytes, so a difference of 2 is allowed. From a full 255 the
    // expected value would be 76.5.
    EXPECT_NEAR(alphaOfIcon(), 0.3 * bright, 2);
    controller().onStatusBarIconClick(MenuBarController::Click::secondary);
    EXPECT_DOUBLE_EQ(drawn.iconAlpha(), 1.0);
    EXPECT_EQ(alphaOfIcon(), bright);

    StatusTrayView plain(controller(), localization, dispatcher, MenuWidgets::Form::plain, artwork);
    controller().setView(&plain);
    ASSERT_NE(plain.statusNotifier()->menuExporter(), nullptr);
    EXPECT_FALSE(plain.statusNotifier()->menuExporter()->rows().empty());
    // The rows exist only in the exporter here; the view's own QMenu stays empty.
    EXPECT_TRUE(plain.menu().actions().isEmpty());
    // Both views are local and end with this test, while the controller belongs to the fixture. It
    // must let go of its view before that one is destroyed.
    controller().setView(nullptr);
}

// The reason names an archive and its pack: shown as it is, never as markup.
TEST_F(MenuWidgetsTest, ImportFailureShowsTheReasonAsPlainText) {
    const FifoTripwire fifo(home.root() / "fifo");
    const QString reason = QString::fromStdString("'<font size=7>x</font><img src=\"" +
                                                  fifo.path().string() + "\">.zip': bad archive");
    const StatusIconArtwork artwork(StatusIconArtwork::defaultFile());
    StatusTrayView view(controller(), localization, dispatcher, MenuWidgets::Form::drawn, artwork);
    // Its button is worded like Clatterly's other alerts.
    localization.setCurrent(AppLanguage::chinese);
    view.showImportFailure(reason.toStdString());
    QWidget* box = nullptr;
    // The message is a window of its own and the view offers no access to it here, so it is found
    // by object name among the top-level windows.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == "importFailureMessage") {
            box = widget;
        }
    }
    ASSERT_NE(box, nullptr);
    bool shown = false;
    for (QLabel* label : box->findChildren<QLabel*>()) {
        // The text must equal the reason character for character, so an escaped or shortened
        // version would not be found.
        if (label->text() == reason) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText);
            shown = true;
        }
    }
    EXPECT_TRUE(shown);
    auto* messageBox = qobject_cast<QMessageBox*>(box);
    ASSERT_NE(messageBox, nullptr);
    EXPECT_EQ(messageBox->button(QMessageBox::Ok)->text(), "好");
    // Painting the box gives the label its chance to load the image, which the tripwire then rules
    // out.
    box->grab();
    box->close();
    // Carries out a deletion that closing may have put off, so the box does not linger into later
    // tests.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(fifo.tripped());
}

}  // namespace
}  // namespace clatterly
