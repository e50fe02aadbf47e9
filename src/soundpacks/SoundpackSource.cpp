/*
 * Decides what a path handed to an import is and passes it to the importer for that kind. A path
 * is first normalised by soundpackSource, then classified by soundpackSourceKind: a file by its
 * extension, a folder by its config.json. importSoundpackSource acts on that answer and keeps no
 * state between calls.
 */
#include "soundpacks/SoundpackSource.h"

#include "soundpacks/FileBytes.h"
#include "soundpacks/FolderTree.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace clatterly {

namespace fs = std::filesystem;

namespace {

std::string lowercaseExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    // tolower is undefined for negative char values, hence the unsigned char parameter. ".ZIP"
    // becomes ".zip".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

}  // namespace

fs::path soundpackSource(const fs::path& path) {
    std::error_code error;
    // Applying this twice changes nothing more: a folder that is itself named config.json is no
    // regular file and is returned as it is.
    if (path.filename() == "config.json" && fs::is_regular_file(path, error)) {
        return path.parent_path();
    }
    return path;
}

SoundpackSourceKind soundpackSourceKind(const fs::path& named) {
    const fs::path source = soundpackSource(named);
    std::error_code error;
    // With the error_code overload a missing path does not throw; its status is neither file nor
    // folder, so the answer is none.
    const auto status = fs::status(source, error);
    if (fs::is_regular_file(status)) {
        const std::string extension = lowercaseExtension(source);
        return extension == ".clatterly" ? SoundpackSourceKind::clatterlyArchive
               : extension == ".zip"     ? SoundpackSourceKind::mechvibes
                                         : SoundpackSourceKind::none;
    }
    if (!fs::is_directory(status)) {
        return SoundpackSourceKind::none;
    }
    const auto configFile = findPackConfig(source);
    if (!configFile) {
        return SoundpackSourceKind::none;
    }
    const auto bytes = readSoundpackConfigBytes(*configFile);
    // A config.json that cannot be read still counts as a Clatterly folder, so the import goes to
    // importSoundpackArchive instead of ending in the refusal below.
    return bytes && looksLikeMechvibesConfig(*bytes) ? SoundpackSourceKind::mechvibes
                                                     : SoundpackSourceKind::clatterlyFolder;
}

Result<Soundpack> importSoundpackSource(const fs::path& named, const SoundpackLocations& locations,
                                        const LinuxKeyCodeTranslator& translate,
                                        MechvibesConversion* conversion) {
    const fs::path source = soundpackSource(named);
    switch (soundpackSourceKind(source)) {
        case SoundpackSourceKind::clatterlyArchive:
            return importSoundpackArchive(source, locations);
        case SoundpackSourceKind::clatterlyFolder:
            return importSoundpackArchive(source.string() + "/", locations);
        case SoundpackSourceKind::mechvibes:
            return importMechvibesPack(source, locations, translate, conversion);
        case SoundpackSourceKind::none:
            break;
    }
    // The message quotes the path as the caller gave it, not the folder it was reduced to.
    return Error{soundpackErrorDomain, soundpackErrorNotAnArchive,
                 "'" + named.string() + "' is not " + importableSoundpacks};
}

}  // namespace clatterly
