#include "ui/qt/SettingsPage.h"

#include "base/WebURL.h"
#include "platform/Workspace.h"
#include "settings/SettingsEngine.h"

#include <QUrl>

namespace clatterly {

SettingsPage::SettingsPage(SettingsWindowServices& services, QWidget* parent)
    : SettingsPageBody(parent), services_(services) {
    observe(SettingsEngine::languageDidChange, [this] { rebuild(); });
}

SettingsPage::~SettingsPage() {
    // No handler may start once the page begins to go away.
    observers_.clear();
}

void SettingsPage::observe(const char* name, std::function<void()> handler) {
    // Posts come from any thread; the handler runs on ours, and not at all once we are gone.
    auto token = services_.center.addObserver(name, [this, handler = std::move(handler)] {
        QMetaObject::invokeMethod(this, handler, Qt::QueuedConnection);
    });
    observers_.emplace_back(services_.center, token);
}

void SettingsPage::build() {
    rebuild();
}

bool SettingsPage::openURL(const std::string& url) {
    // The menu's rule: only web addresses reach the desktop's URL handler.
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!isWebURL(url) || !parsed.isValid() || parsed.host().isEmpty()) {
        return false;
    }
    services_.workspace.openURL(parsed.toString().toStdString());
    return true;
}

}  // namespace clatterly
