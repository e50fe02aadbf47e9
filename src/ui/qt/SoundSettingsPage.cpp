/*
 * Builds the sound page and keeps its controls in step with the stored settings in both
 * directions. A user's change is written straight to the settings manager; a notification makes
 * the matching read method copy the stored value back into its control. Those reads block the
 * control's signals, since otherwise showing a value would write it again. A rebuild creates and
 * connects all controls first and then fills them through the same read methods.
 */
#include "ui/qt/SoundSettingsPage.h"

#include "settings/SettingsEngine.h"
#include "settings/SettingsManager.h"
#include "ui/LocalizationManager.h"
#include "ui/SettingsPageModel.h"
#include "ui/qt/PlainText.h"
#include "ui/qt/SettingsIcons.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>

#include <cmath>

namespace clatterly {

namespace {

// The volume slider moves in eighths.
constexpr int volumeSteps = 8;

// Listens to clicked, which setChecked does not emit, so only the user's own changes are written.
// The switch has no parent until a row takes it.
SwitchButton* makeSwitch(QObject* context, std::function<void(bool)> write) {
    auto* button = new SwitchButton;
    QObject::connect(button, &SwitchButton::clicked, context,
                     [write = std::move(write)](bool on) { write(on); });
    return button;
}

void setSilently(SwitchButton* button, bool on) {
    // The page's QPointers are null before the first build and after their widgets are deleted, so
    // null is accepted and ignored.
    if (button != nullptr) {
        const QSignalBlocker quiet(button);
        button->setChecked(on);
    }
}

// Selects the item whose data equals `value`, or none.
template <class T>
void selectData(QComboBox* picker, const T& value) {
    // T is deduced from the value and must be a type the item data converts to. The first match
    // wins.
    if (picker == nullptr) {
        return;
    }
    const QSignalBlocker quiet(picker);
    // Stays -1 when no item matches, for example when the stored number is not one of the offered
    // options; the picker then shows no choice instead of a wrong one.
    int found = -1;
    for (int i = 0; i < picker->count(); ++i) {
        if (picker->itemData(i).value<T>() == value) {
            found = i;
            break;
        }
    }
    picker->setCurrentIndex(found);
}

}  // namespace

SoundSettingsPage::SoundSettingsPage(SettingsWindowServices& services, QWidget* parent)
    : SettingsPage(services, parent) {
    setObjectName("soundPage");
    // Handlers are queued, so none of them runs before the constructor has finished, and a post
    // made during the build is still handled afterwards.
    observe(SettingsEngine::volumeDidChange, [this] { readVolume(); });
    observe(SettingsEngine::audioDeviceListDidChange, [this] { readDevices(); });
    observe(SettingsEngine::audioDeviceDidChange, [this] { readSelectedDevice(); });
    observe(SettingsEngine::settingsDidChange, [this] { readSettings(); });
    observe(SettingsEngine::mouseSoundDidChange, [this] { readMouseSound(); });
    build();
}

void SoundSettingsPage::rebuild() {
    // Deletes the old controls, which sets the QPointers to null until they are assigned again
    // below.
    clearSections();
    const LocalizationManager& l = services_.localization;
    SettingsManager& settings = services_.settings;

    auto* output = new SettingsSection(text(l.outputTitle()));
    output->setObjectName("outputSection");
    auto* volumeGroup = new QWidget;
    auto* volumeLayout = new QHBoxLayout(volumeGroup);
    volumeLayout->setContentsMargins(0, 0, 0, 0);
    volumeLayout->setSpacing(8);
    const QColor symbolColor = palette().color(QPalette::PlaceholderText);
    auto* quiet = new QLabel(volumeGroup);
    quiet->setPixmap(speakerSymbol(0, symbolColor, devicePixelRatio()));
    volume_ = new QSlider(Qt::Horizontal, volumeGroup);
    volume_->setObjectName("volumeSlider");
    // Whole steps from 0 to 8 stand for volumes from 0 to 1.
    volume_->setRange(0, volumeSteps);
    volume_->setPageStep(1);
    volume_->setMinimumWidth(120);
    volume_->setMaximumWidth(240);
    volume_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* loud = new QLabel(volumeGroup);
    loud->setPixmap(speakerSymbol(3, symbolColor, devicePixelRatio()));
    volumeLayout->addWidget(quiet);
    volumeLayout->addWidget(volume_, 1);
    volumeLayout->addWidget(loud);
    // Step 5 is stored as 5 / 8 = 0.625; the cast to float matters, as dividing integers would
    // give 0 for every step below 8. The device key is asked for at each change, so the volume
    // goes to the output in use at that moment, not the one in use when the page was built.
    connect(volume_, &QSlider::valueChanged, this, [this](int value) {
        services_.settings.setVolumeForDevice(static_cast<float>(value) / volumeSteps,
                                              services_.currentDeviceKey());
    });
    output->addRow("volumeGroup", text(l.volumeTitle()), {}, volumeGroup, false);

    device_ = new QComboBox;
    // As wide as its longest item, so that device names and "Unknown Device (Disconnected)"
    // in every language show whole.
    device_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    device_->setMinimumWidth(200);
    device_->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    connect(device_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Index -1 means that nothing is selected, so there is no device to store.
        if (index < 0) {
            return;
        }
        // The system default is an item with a tag of its own in the picker but an empty optional
        // in the settings; readSelectedDevice translates the other way.
        const std::string tag = device_->itemData(index).toString().toStdString();
        services_.settings.setSelectedAudioDeviceUID(
            tag == systemDefaultDeviceTag ? std::nullopt : std::optional<std::string>(tag));
    });
    output->addRow("outputDevicePicker", text(l.outputDeviceDescription()), {}, device_, false);

    // The captured reference is to the settings manager itself, not to a local object, so the
    // switch can use it long after rebuild has returned.
    mouseSound_ = makeSwitch(this, [&settings](bool on) { settings.setMouseSoundEnabled(on); });
    output->addRow("mouseSoundSwitch", text(l.mouseClickSoundsTitle()), {}, mouseSound_, true);
    addSection(output);

    auto* filters = new SettingsSection(text(l.filtersTitle()));
    filters->setObjectName("filtersSection");
    disableModifierKeys_ =
        makeSwitch(this, [&settings](bool on) { settings.setDisableModifierKeys(on); });
    filters->addRow("disableModifierKeysSwitch", text(l.disableModifierKeysTitle()),
                    text(l.disableModifierKeysDescription()), disableModifierKeys_, false);
    ignoreRapidKeyEvents_ =
        makeSwitch(this, [&settings](bool on) { settings.setIgnoreRapidKeyEvents(on); });
    filters->addRow("ignoreRapidKeyEventsSwitch", text(l.ignoreRapidKeyEventsTitle()),
                    text(l.ignoreRapidKeyEventsDescription()), ignoreRapidKeyEvents_, false);
    autoMute_ = makeSwitch(this, [&settings](bool on) { settings.setAutoMuteOnMusicPlayback(on); });
    filters->addRow("autoMuteSwitch", text(l.autoMuteTitle()), text(l.autoMuteDescription()),
                    autoMute_, false);
    autoEnableOnHeadphones_ =
        makeSwitch(this, [&settings](bool on) { settings.setAutoEnableOnHeadphone(on); });
    filters->addRow("autoEnableOnHeadphonesSwitch", text(l.autoEnableOnHeadphonesTitle()),
                    text(l.autoEnableOnHeadphonesDescription()), autoEnableOnHeadphones_, true);
    addSection(filters);

    auto* performance = new SettingsSection(text(l.performanceTitle()));
    performance->setObjectName("performanceSection");
    latency_ = new QComboBox;
    // The options are added before the signal is connected: the first item added to an empty
    // picker becomes current, and a connected handler would store it over the user's setting.
    for (const auto& option : latencyOptions(l)) {
        latency_->addItem(text(option.title), QVariant::fromValue(option.value));
    }
    connect(latency_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) {
            services_.settings.setAudioBufferSize(latency_->itemData(index).value<uint32_t>());
        }
    });
    performance->addRow("audioLatencyPicker", text(l.audioLatencyTitle()),
                        text(l.audioLatencyDescription()), latency_, false);
    idleTimeout_ = new QComboBox;
    // Filled before connecting, for the same reason as the latency picker.
    for (const auto& option : idleTimeoutOptions(l)) {
        idleTimeout_->addItem(text(option.title), QVariant::fromValue(option.value));
    }
    connect(idleTimeout_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0) {
            services_.settings.setIdleTimeoutSeconds(idleTimeout_->itemData(index).toDouble());
        }
    });
    performance->addRow("idleTimeoutPicker", text(l.reduceIdleCPUTitle()),
                        text(l.reduceIdleCPUDescription()), idleTimeout_, true);
    addSection(performance);
    finishSections();

    // With every control in place, the stored values are filled in. readDevices also selects the
    // device, so readSelectedDevice needs no call of its own here.
    readVolume();
    readDevices();
    readSettings();
    readMouseSound();
}

void SoundSettingsPage::readVolume() {
    if (volume_) {
        const QSignalBlocker quiet(volume_);
        const float volume = services_.settings.volumeForDevice(services_.currentDeviceKey());
        // Rounds to the nearest step: a stored 0.3 gives 2.4 and shows as step 2. With signals
        // blocked the slider does not write 0.25 back, so the stored volume stays 0.3 until the
        // user moves it.
        volume_->setValue(static_cast<int>(std::lround(volume * volumeSteps)));
    }
}

void SoundSettingsPage::readDevices() {
    if (!device_) {
        return;
    }
    // The selected device's identifier goes in together with the available devices, so the list
    // can account for a selection that is not connected.
    const std::vector<AudioDevice> devices =
        settingsDeviceList(services_.availableDevices(),
                           services_.settings.selectedAudioDeviceUID(), services_.localization);
    {
        // Clearing and refilling moves the current index, first to -1 and then to the first item.
        // Unblocked, that would store the system default each time the device list changes.
        const QSignalBlocker quiet(device_);
        device_->clear();
        device_->addItem(text(services_.localization.systemDefaultTitle()),
                         QString(systemDefaultDeviceTag));
        for (const AudioDevice& device : devices) {
            device_->addItem(text(device.name), text(device.id));
        }
    }
    // Refilling has lost the selection, so it is made again from the settings.
    readSelectedDevice();
}

void SoundSettingsPage::readSelectedDevice() {
    // With no stored device the tag is looked up instead, which selects the first item.
    selectData(device_.data(),
               text(services_.settings.selectedAudioDeviceUID().value_or(systemDefaultDeviceTag)));
    if (device_) {
        // Long device names do not fit the picker.
        device_->setToolTip(plainToolTip(device_->currentText()));
    }
}

// One notification covers these six controls, so all of them are read again whichever setting
// changed.
void SoundSettingsPage::readSettings() {
    const SettingsManager& settings = services_.settings;
    setSilently(disableModifierKeys_, settings.disableModifierKeys());
    setSilently(ignoreRapidKeyEvents_, settings.ignoreRapidKeyEvents());
    setSilently(autoMute_, settings.autoMuteOnMusicPlayback());
    setSilently(autoEnableOnHeadphones_, settings.autoEnableOnHeadphone());
    selectData(latency_.data(), settings.audioBufferSize());
    selectData(idleTimeout_.data(), settings.idleTimeoutSeconds());
}

// Kept apart from readSettings because the mouse sound has a notification of its own.
void SoundSettingsPage::readMouseSound() {
    setSilently(mouseSound_, services_.settings.mouseSoundEnabled());
}

}  // namespace clatterly
