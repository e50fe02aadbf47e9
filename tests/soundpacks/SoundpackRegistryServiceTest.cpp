/*
 * Drives the soundpack registry service against a local HTTP server and a temporary home folder,
 * and checks how download sizes and manifests are read. Helpers build pack archives and manifests,
 * routes on the server hand them out, and the service fetches them and installs packs into the
 * custom folder. Fetches and installs finish after the call that starts them, so a test waits
 * until loading ends or no download is left before it looks at the result. Results are read from
 * the service's own state, the files on disk, the sound manager's current packs and the fixture's
 * count of library notifications.
 */
#include "soundpacks/SoundpackRegistryService.h"

#include "base/ManualDispatcher.h"
#include "base/NotificationCenter.h"
#include "base/StdoutChannel.h"
#include "platform/linux/http/QtHttpClient.h"
#include "settings/SettingsEngine.h"
#include "settings/SettingsStore.h"
#include "soundpacks/Sha256.h"
#include "soundpacks/SoundLibraryLoader.h"
#include "soundpacks/SoundpackConfigManager.h"
#include "soundpacks/SoundpackManager.h"
#include "support/FifoTripwire.h"
#include "support/HttpTestServer.h"
#include "support/SoundpackFixtures.h"
#include "support/TempHome.h"
#include "support/WaitFor.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

namespace clatterly {
namespace {

namespace fs = std::filesystem;
using test::HttpTestServer;
using Behaviour = HttpTestServer::Behaviour;

// These texts also serve as folder names, and an installed pack is looked up under exactly this
// spelling. The upper-case letters therefore matter on a file system that tells cases apart.
const char* const kAlpha = "A1A1A1A1-0000-4000-8000-000000000001";
const char* const kBeta = "B2B2B2B2-0000-4000-8000-000000000002";
const char* const kMouse = "C3C3C3C3-0000-4000-8000-000000000003";
const char* const kManifestPath = "/soundpacks/manifest.json";

// The fixed seed gives the same bytes on each run. Random bytes hardly compress, so an archive
// that holds them stays about as big as the count asked for.
std::string randomBytes(size_t count) {
    std::mt19937 generator(7);
    std::string bytes(count, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(generator() & 0xff);
    }
    return bytes;
}

// The bytes of a pack archive with config.json and one sound at its top level.
std::string packArchive(const fs::path& scratch, const std::string& id, const std::string& name,
                        const std::string& category = "keyboard", const std::string& extra = {}) {
    fs::create_directories(scratch);
    const fs::path wav = scratch / "sound.wav";
    test::writeAudio(wav, 48000, 2, 64);
    // The sound key depends on the category: a mouse pack names its sound "left", any other pack
    // "default". Both point at the same sound.wav.
    std::vector<test::ZipEntry> entries{
        {"config.json", test::configJson({.id = id,
                                          .name = name,
                                          .category = category,
                                          .sounds = {{category == "mouse" ? "left" : "default",
                                                      {{"sound.wav"}, {}}}}})},
        {"sound.wav", test::readFile(wav)}};
    if (!extra.empty()) {
        entries.push_back({"noise.bin", extra});
    }
    // Named after the id, so a second archive for the same id overwrites the first. That does no
    // harm, because callers get the bytes and not the path.
    const fs::path zip = scratch / (id + ".zip");
    test::writeZip(zip, entries);
    return test::readFile(zip);
}

// Builds one catalogue entry with neither a category nor a checksum. Tests that need sha256, or
// need a field broken or gone, edit the returned JSON.
nlohmann::json entryJson(const std::string& id, const std::string& name, const std::string& url,
                         int64_t size) {
    // The doubled braces around "path" matter: they make an object with one member, while a single
    // pair of braces would make an array of two strings.
    return {{"id", id},
            {"metadata",
             {{"name", name}, {"brand", "Brand"}, {"author", "Author"}, {"supportsKeyUp", true}}},
            {"content", {{"path", "packs/" + name}}},
            {"download", {{"url", url}, {"size", size}}},
            {"license", {{"type", "CC0-1.0"}, {"url", "https://example.org/cc0"}}}};
}

// Wraps the two lists in a complete manifest. A list left out is written as an empty array, not as
// null.
std::string manifestJson(const std::vector<nlohmann::json>& keyboard,
                         const std::vector<nlohmann::json>& mouse = {}) {
    return nlohmann::json{{"version", "1"},
                          {"lastUpdated", "2026-01-01"},
                          {"soundpacks", {{"keyboard", keyboard}, {"mouse", mouse}}}}
        .dump();
}

// Holds a whole set of collaborators for the service below one temporary home. The members are
// built in the order they are declared, so home must come before the locations, scratch folder and
// store that take their paths from it.
class SoundpackRegistryServiceTest : public ::testing::Test {
  protected:
    SoundpackRegistryServiceTest() {
        center.addObserver(SettingsEngine::soundpackLibraryDidChange, [this] { ++libraryPosts; });
    }

    SoundpackRegistryService& service() {
        // Built on first use rather than in the constructor, so that a test can still change the
        // options in its first lines.
        if (!service_) {
            service_ = std::make_unique<SoundpackRegistryService>(http, center, manager, locations,
                                                                  server.baseURL(), options);
        }
        return *service_;
    }

    // Serves an archive and returns the catalogue entry that names it.
    SoundpackRegistryEntry serveArchive(const std::string& id, const std::string& name,
                                        const std::string& bytes,
                                        const std::string& category = "keyboard") {
        // The route depends on the name alone, so two entries of the same name share one address.
        // Tests rely on this when they replace the route for "/packs/Alpha.zip" afterwards.
        const std::string path = "/packs/" + name + ".zip";
        server.setRoute(path, {200, bytes});
        SoundpackRegistryEntry entry;
        // The parsed id is used unchecked, so the text passed in must be a valid UUID.
        entry.id = *Uuid::parse(id);
        entry.metadata.name = name;
        entry.download.url = server.baseURL() + path;
        entry.download.size = static_cast<int64_t>(bytes.size());
        entry.category = category;
        return entry;
    }

    // A failed ASSERT here leaves this helper but not the test that called it, which goes on with
    // its next line.
    void fetch() {
        service().fetchManifest();
        ASSERT_TRUE(test::waitFor([&] { return !service().isLoading(); }));
    }

    // Returns once no download is left, whether the install worked or not. Callers have to check
    // the outcome themselves, by installError, the output or the files.
    void install(const SoundpackRegistryEntry& entry) {
        service().installSoundpack(entry);
        ASSERT_TRUE(test::waitFor([&] { return service().downloadingIds().empty(); }));
    }

    fs::path installed(const char* id) const { return locations.customFolder() / id; }

    test::TempHome home;
    SoundpackLocations locations = test::locationsBelow(home.root());
    fs::path scratch = home.root() / "scratch";
    SettingsStore store{home.configDir() / "settings.json"};
    ManualDispatcher dispatcher;
    NotificationCenter center{dispatcher};
    SoundLibraries libraries;
    SoundpackConfigManager configs{libraries, locations};
    SoundLibraryLoader loader{libraries, [] { return 48000.0; }, locations};
    SoundpackManager manager{store, center, configs, loader, locations};
    HttpTestServer server;
    QtHttpClient http;
    int libraryPosts = 0;
    // Set before the first call of service().
    SoundpackRegistryService::Options options = [] {
        SoundpackRegistryService::Options o;
        // Kept short so that a server which stops answering does not hold up the run for long.
        o.inactivityTimeoutSeconds = 0.5;
        return o;
    }();

  private:
    // Declared last and therefore destroyed first, while the HTTP client, notification center and
    // manager it was given still exist.
    std::unique_ptr<SoundpackRegistryService> service_;
};

TEST(SoundpackRegistryFormat, SizeTexts) {
    // Units are steps of 1024: 512000 / 1024 = 500 whole KB, and 1572864 / 1048576 = 1.5 MB with
    // one decimal. The pair 1047552 (1023 KB) and 1048576 (1.0 MB) pins down where the unit
    // changes.
    const std::pair<int64_t, const char*> cases[] = {{512000, "500 KB"},
                                                     {1572864, "1.5 MB"},
                                                     {1047552, "1023 KB"},
                                                     {1048576, "1.0 MB"},
                                                     {0, "0 KB"}};
    for (const auto& [size, text] : cases) {
        SoundpackRegistryEntry entry;
        entry.download.size = size;
        EXPECT_EQ(formattedDownloadSize(entry), text) << size;
    }
}

TEST(SoundpackRegistryFormat, EntriesTakeTheirCategoryAndAnOptionalChecksum) {
    // The checksum is given in upper case and expected back in lower case below, so decoding must
    // normalise it. The category comes from the list an entry stands in, since the JSON itself has
    // none.
    nlohmann::json mouse = entryJson(kMouse, "Click", "https://x/c.zip", 10);
    mouse["download"]["sha256"] = std::string(64, 'A');
    auto manifest = decodeSoundpackManifest(
        manifestJson({entryJson(kAlpha, "Alpha", "https://x/a.zip", 5)}, {mouse}));
    ASSERT_TRUE(manifest) << manifest.error().message;
    ASSERT_EQ(manifest->soundpacks.keyboard.size(), 1u);
    EXPECT_EQ(manifest->soundpacks.keyboard[0].category, "keyboard");
    EXPECT_FALSE(manifest->soundpacks.keyboard[0].download.sha256);
    ASSERT_EQ(manifest->soundpacks.mouse.size(), 1u);
    EXPECT_EQ(manifest->soundpacks.mouse[0].category, "mouse");
    EXPECT_EQ(manifest->soundpacks.mouse[0].download.sha256, std::string(64, 'a'));
}

// Every case runs after a good fetch, so a failure must keep the lists it had.
TEST_F(SoundpackRegistryServiceTest, ManifestCases) {
    // Each of the three entries below differs from a valid one in a single field, so a rejected
    // manifest can be put down to that field.
    nlohmann::json withoutKeyUp = entryJson(kBeta, "Beta", "https://x/b.zip", 5);
    withoutKeyUp["metadata"].erase("supportsKeyUp");
    nlohmann::json floatSize = entryJson(kBeta, "Beta", "https://x/b.zip", 5);
    floatSize["download"]["size"] = 5.5;
    nlohmann::json badChecksum = entryJson(kBeta, "Beta", "https://x/b.zip", 5);
    badChecksum["download"]["sha256"] = "abc";
    struct Case {
        const char* name;
        HttpTestServer::Route route;
        bool fails;
        size_t keyboardEntries;
    };
    // A missing or null list counts as an empty one: no error, and the earlier entry is replaced
    // by nothing, hence 0. In the failing cases the expected 1 is the Alpha entry from the good
    // fetch before. One bad entry is enough to reject a manifest, even next to a valid one.
    const Case cases[] = {
        {"empty categories",
         {200, R"({"version":"1","lastUpdated":"x","soundpacks":{}})"},
         false,
         0},
        {"null keyboard list",
         {200, R"({"version":"1","lastUpdated":"x","soundpacks":{"keyboard":null}})"},
         false,
         0},
        {"missing soundpacks", {200, R"({"version":"1","lastUpdated":"x"})"}, true, 1},
        {"entry without supportsKeyUp",
         {200, manifestJson({entryJson(kAlpha, "Alpha", "https://x/a.zip", 5), withoutKeyUp})},
         true,
         1},
        {"size not an integer", {200, manifestJson({floatSize})}, true, 1},
        {"malformed checksum", {200, manifestJson({badChecksum})}, true, 1},
        {"404 page", {404, "<html><body>Not Found</body></html>"}, true, 1},
        {"slow server", {200, "", Behaviour::Hang}, true, 1},
        {"cut-off body",
         {200, manifestJson({entryJson(kBeta, "Beta", "https://x/b.zip", 5)}), Behaviour::Truncate},
         true,
         1},
    };
    const std::string good = manifestJson({entryJson(kAlpha, "Alpha", "https://x/a.zip", 5)});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each round first restores the good manifest, so that no case depends on what the one
        // before it left behind.
        server.setRoute(kManifestPath, {200, good});
        fetch();
        ASSERT_EQ(service().keyboardEntries().size(), 1u);
        ASSERT_FALSE(service().errorMessage());

        server.setRoute(kManifestPath, c.route);
        const int postsBefore = libraryPosts;
        // Called directly instead of through fetch(), because the loading state has to be seen
        // between the start and the end.
        service().fetchManifest();
        EXPECT_TRUE(service().isLoading());
        EXPECT_FALSE(service().errorMessage());
        ASSERT_TRUE(test::waitFor([&] { return !service().isLoading(); }));
        EXPECT_EQ(service().errorMessage().has_value(), c.fails)
            << service().errorMessage().value_or("");
        if (c.fails) {
            EXPECT_FALSE(service().errorMessage()->empty());
        }
        EXPECT_EQ(service().keyboardEntries().size(), c.keyboardEntries);
        // One notification is expected for each finished fetch, failed ones included.
        EXPECT_EQ(libraryPosts, postsBefore + 1);
    }
}

TEST_F(SoundpackRegistryServiceTest, CataloguePacksLeaveTheCustomListsAfterAFetch) {
    // The packs are written straight to disk, without an install, so the service can learn of them
    // only by reading the folder.
    test::writePack(locations.customFolder() / kAlpha, {.id = kAlpha, .name = "Alpha"});
    test::writePack(locations.customFolder() / kBeta, {.id = kBeta, .name = "Beta"});
    // A valid pack in a folder whose name is no UUID is a pack, but never an installed entry.
    test::writePack(locations.customFolder() / "Handmade",
                    {.id = kMouse, .name = "Hand", .category = "mouse"});
    // No manifest has been fetched yet, so nothing is known to be a catalogue pack and both
    // keyboard packs count as custom.
    service().refreshCustomSoundpacks();
    EXPECT_EQ(service().installedIds(),
              (std::set<Uuid>{*Uuid::parse(kAlpha), *Uuid::parse(kBeta)}));
    EXPECT_EQ(service().customKeyboardSoundpacks().size(), 2u);
    EXPECT_EQ(service().customMouseSoundpacks().size(), 1u);

    server.setRoute(kManifestPath,
                    {200, manifestJson({entryJson(kAlpha, "Alpha", "https://x/a.zip", 5)})});
    fetch();
    // Alpha is now listed in the catalogue and drops out of the custom list, though its folder has
    // not changed. Beta is not listed and stays.
    ASSERT_EQ(service().customKeyboardSoundpacks().size(), 1u);
    EXPECT_EQ(service().customKeyboardSoundpacks()[0].name, "Beta");
    EXPECT_EQ(service().customMouseSoundpacks().size(), 1u);
}

// Each failing install leaves the earlier installation of the same pack as it was.
TEST_F(SoundpackRegistryServiceTest, InstallCases) {
    const std::string good = packArchive(scratch, kAlpha, "Alpha");
    std::string corrupt = good;
    // Cuts off the last third, where a zip keeps its central directory. The server sends this
    // shorter body whole and with a matching size, so the transfer succeeds and the archive itself
    // has to be rejected.
    corrupt.resize(corrupt.size() * 2 / 3);
    // The defaults describe an ordinary answer for the Alpha entry, so a case names just the parts
    // in which it differs.
    struct Case {
        const char* name;
        std::string body;
        Behaviour behaviour = Behaviour::Answer;
        int status = 200;
        int64_t declaredSize = -1;  // the body's size when negative
        std::optional<std::string> sha256;
        bool succeeds = false;
        std::string url;  // the served archive's when empty
    };
    // The "bigger than declared" archive carries 400 * 1024 = 409600 bytes of noise against a
    // declared size of 2000. The case with another pack's id serves a valid Beta archive under the
    // Alpha entry, so the id in config.json has to be compared with the entry's.
    const Case cases[] = {
        {.name = "good archive", .body = good, .sha256 = sha256Hex(good), .succeeds = true},
        {.name = "cut off in transfer", .body = good, .behaviour = Behaviour::Truncate},
        {.name = "truncated archive", .body = corrupt},
        {.name = "bigger than declared",
         .body = packArchive(scratch, kAlpha, "Alpha", "keyboard", randomBytes(400 * 1024)),
         .declaredSize = 2000},
        {.name = "another pack's id", .body = packArchive(scratch, kBeta, "Beta")},
        {.name = "wrong checksum", .body = good, .sha256 = std::string(64, '0')},
        {.name = "HTTP error", .body = good, .status = 500},
        {.name = "not a URL", .body = good, .url = "packs/Alpha.zip"},
        {.name = "unreachable", .body = good, .url = "http://127.0.0.1:1/Alpha.zip"},
        {.name = "no config.json",
         .body =
             [&] {
                 // This zip can be unpacked without trouble, so the case tests the check of its
                 // contents and not of its format.
                 test::writeZip(scratch / "empty.zip", {{"readme.txt", "hello"}});
                 return test::readFile(scratch / "empty.zip");
             }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back an earlier installation for each case. It has old.txt but no sound.wav, while
        // the new archive has sound.wav but no old.txt, so these two files tell which version is
        // on disk.
        fs::remove_all(installed(kAlpha));
        test::writePack(installed(kAlpha), {.id = kAlpha, .name = "Old Alpha"});
        test::writeFile(installed(kAlpha) / "old.txt", "kept");

        SoundpackRegistryEntry entry = serveArchive(kAlpha, "Alpha", c.body);
        // serveArchive has just set a plain 200 answer for this path. This replaces it with the
        // status and behaviour of the case.
        server.setRoute("/packs/Alpha.zip", {c.status, c.body, c.behaviour});
        if (c.declaredSize >= 0) {
            entry.download.size = c.declaredSize;
        }
        entry.download.sha256 = c.sha256;
        if (!c.url.empty()) {
            entry.download.url = c.url;
        }
        double lastProgress = 0;
        // Once a download is over there may be no progress left to read, so value_or keeps the
        // last number seen. A finished install must have reached 1.0.
        service().setChangeHandler(
            [&] { lastProgress = service().downloadProgress(entry.id).value_or(lastProgress); });
        StdoutCapture output;
        const int postsBefore = libraryPosts;
        install(entry);
        // The handler refers to variables of this loop round and must be removed before they go
        // out of scope.
        service().setChangeHandler(nullptr);

        if (c.succeeds) {
            EXPECT_TRUE(output.lines().empty());
            // The old folder must be replaced as a whole. Unpacking over it would leave old.txt
            // behind.
            EXPECT_FALSE(fs::exists(installed(kAlpha) / "old.txt"));
            EXPECT_TRUE(fs::exists(installed(kAlpha) / "sound.wav"));
            EXPECT_EQ(lastProgress, 1.0);
            EXPECT_EQ(libraryPosts, postsBefore + 1);
        } else {
            // A failure reports exactly one line, and posts no library notification because
            // nothing on disk has changed.
            ASSERT_EQ(output.lines().size(), 1u);
            EXPECT_TRUE(output.lines()[0].starts_with("Failed to install soundpack Alpha: "))
                << output.lines()[0];
            EXPECT_EQ(test::readFile(installed(kAlpha) / "old.txt"), "kept");
            EXPECT_FALSE(fs::exists(installed(kAlpha) / "sound.wav"));
            EXPECT_EQ(libraryPosts, postsBefore);
        }
        // Nothing but the installation itself is left in the custom folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(locations.customFolder()),
                                fs::directory_iterator()),
                  1);
        EXPECT_TRUE(service().downloadingIds().empty());
    }
}

// Answers a hostile or broken server may give. Each must end the download as a failure that
// shows on the entry, leave nothing in the custom folder, and let the user install again.
TEST_F(SoundpackRegistryServiceTest, HostileDownloadsEndAndTheEntryCanBeInstalledAgain) {
    options.maxArchiveBytes = 4 << 20;
    // The time limit grows with the declared size but never drops below this floor: 10 bytes / 100
    // per second would be 0.1 s, so 0.5 s applies.
    options.deadlineFloorSeconds = 0.5;
    options.minimumBytesPerSecond = 100;  // a 2 kB archive gets 20 s, a 10 byte claim 0.5 s
    const std::string good = packArchive(scratch, kAlpha, "Alpha");
    fs::create_directories(scratch);
    // Two cases point at this fifo, one by a redirect and one by a file address. It must stay
    // untripped through the whole loop, which is checked once at the end.
    const test::FifoTripwire fifo(scratch / "fifo");

    using Route = HttpTestServer::Route;
    // The field requested tells whether the server should see a request at all. It is false where
    // the entry alone, by its size or address, is reason enough to refuse.
    struct Case {
        const char* name;
        Route route;
        int64_t declaredSize;
        std::string url;      // the served route's when empty
        const char* failure;  // any reason when none (Qt refuses such redirects itself)
        bool requested = true;
    };
    // Against the 4 MiB cap, the first case declares 1 << 40 bytes and is refused unasked. The
    // second streams 64 MiB after declaring 100000 bytes. The third declares 0 and sends no
    // length, so just counting the bytes that arrive can end it. The drip claims 10 bytes and has
    // to run into the time limit.
    const Case cases[] = {
        {"declares more than a pack may have",
         {200, good},
         int64_t{1} << 40,
         {},
         "more than the",
         false},
        {"announces more than it declared",
         {.behaviour = Behaviour::Stream, .streamBytes = 64 << 20},
         100000,
         {},
         "larger than"},
        {"endless body without a length",
         {.behaviour = Behaviour::Stream, .omitLength = true},
         0,
         {},
         "larger than"},
        {"slow drip", {.behaviour = Behaviour::Drip, .declaredLength = 1000}, 10, {}, "too long"},
        {"redirect to a local file",
         {.status = 302, .headers = {{"Location", "file://" + fifo.path().string()}}},
         2000,
         {},
         nullptr},
        {"redirect to a data address",
         {.status = 302, .headers = {{"Location", "data:application/zip;base64,UEsFBgAAAAA="}}},
         2000,
         {},
         nullptr},
        {"file address",
         {200, good},
         2000,
         "file://localhost" + fifo.path().string(),
         "only http",
         false},
        {"ftp address", {200, good}, 2000, "ftp://127.0.0.1/Alpha.zip", "only http", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoundpackRegistryEntry entry = serveArchive(kAlpha, "Alpha", good);
        server.setRoute("/packs/Alpha.zip", c.route);
        entry.download.size = c.declaredSize;
        if (!c.url.empty()) {
            entry.download.url = c.url;
        }
        // The counters run on over all rounds, and each round also makes a good install from the
        // same path, so only the difference says something about this case.
        const int requestsBefore = server.requestCount("/packs/Alpha.zip");
        // The bound checked below is 32 MiB, half of the 64 MiB stream, so the check would not
        // hold if that body were sent to its end.
        const uint64_t sentBefore = server.bodyBytesSent();
        StdoutCapture output;
        install(entry);
        ASSERT_EQ(output.lines().size(), 1u);
        EXPECT_TRUE(output.lines()[0].starts_with("Failed to install soundpack Alpha: "));
        ASSERT_TRUE(service().installError(entry.id));
        if (c.failure != nullptr) {
            EXPECT_NE(output.lines()[0].find(c.failure), std::string::npos) << output.lines()[0];
            // The entry must show the same reason as the printed line, so that a user who sees no
            // output learns it too.
            EXPECT_NE(service().installError(entry.id)->find(c.failure), std::string::npos);
        }
        EXPECT_EQ(server.requestCount("/packs/Alpha.zip") > requestsBefore, c.requested);
        // The cap holds as bytes arrive: the server got to send little more than the limit
        // (plus what the sockets buffer), never the endless rest.
        EXPECT_LT(server.bodyBytesSent() - sentBefore, uint64_t{32} << 20);
        // A failed install may leave the custom folder empty or not create it at all. Both are
        // accepted.
        EXPECT_FALSE(fs::exists(locations.customFolder()) &&
                     !fs::is_empty(locations.customFolder()));

        // The same entry installs once the server behaves.
        server.setRoute("/packs/Alpha.zip", {200, good});
        // The case may have changed the address and the size, so both must be set back to match
        // the good archive.
        entry.download.url = server.baseURL() + "/packs/Alpha.zip";
        entry.download.size = static_cast<int64_t>(good.size());
        install(entry);
        // A successful install also clears the error left by the failed one.
        EXPECT_FALSE(service().installError(entry.id));
        EXPECT_TRUE(fs::exists(installed(kAlpha) / "sound.wav"));
        // Empties the custom folder again, which the check for leftovers in the next round depends
        // on.
        service().uninstallRegistrySoundpack(entry);
    }
    EXPECT_FALSE(fifo.tripped());
}

TEST_F(SoundpackRegistryServiceTest, RedirectsAmongWebAddressesAreFollowed) {
    const auto entry = serveArchive(kAlpha, "Alpha", packArchive(scratch, kAlpha, "Alpha"));
    server.setRoute("/moved.zip", {.status = 302, .headers = {{"Location", entry.download.url}}});
    // The copy keeps the id and size and changes just the address, so the error and the folder are
    // still found under the id of the first entry.
    SoundpackRegistryEntry moved = entry;
    moved.download.url = server.baseURL() + "/moved.zip";
    install(moved);
    EXPECT_FALSE(service().installError(entry.id));
    EXPECT_TRUE(fs::exists(installed(kAlpha) / "sound.wav"));
}

// A catalogue served over https never leads to a download in the clear, and its own address
// must be a web address too.
TEST_F(SoundpackRegistryServiceTest, AnHttpsCatalogueDownloadsOnlyOverHttps) {
    // The scheme of the base URL sets the rule. Nothing has to listen at that address, since this
    // service is never asked for its manifest.
    SoundpackRegistryService secure(http, center, manager, locations, "https://127.0.0.1:1",
                                    options);
    SoundpackRegistryEntry entry = serveArchive(kAlpha, "Alpha", packArchive(scratch, kAlpha, "A"));
    StdoutCapture output;
    secure.installSoundpack(entry);
    ASSERT_TRUE(test::waitFor([&] { return secure.downloadingIds().empty(); }));
    // The entry has an http address, and the count of 0 shows that it is refused before any
    // request goes out.
    EXPECT_EQ(server.requestCount("/packs/Alpha.zip"), 0);
    ASSERT_TRUE(secure.installError(entry.id));
    EXPECT_NE(secure.installError(entry.id)->find("https"), std::string::npos);

    // A bad base address is reported like other fetch errors, through errorMessage once loading
    // has ended, and not by the constructor.
    SoundpackRegistryService local(http, center, manager, locations, "file:///etc", options);
    local.fetchManifest();
    ASSERT_TRUE(test::waitFor([&] { return !local.isLoading(); }));
    ASSERT_TRUE(local.errorMessage());
    EXPECT_NE(local.errorMessage()->find("Only http and https"), std::string::npos);
}

TEST_F(SoundpackRegistryServiceTest, PressingInstallTwiceStartsOneDownload) {
    const auto entry = serveArchive(kAlpha, "Alpha", packArchive(scratch, kAlpha, "Alpha"));
    service().installSoundpack(entry);
    // The second call comes while the first download is still listed by its id, and must then do
    // nothing. Without that check the server would count 2 requests.
    service().installSoundpack(entry);
    EXPECT_TRUE(service().downloadingIds().contains(entry.id));
    ASSERT_TRUE(test::waitFor([&] { return service().downloadingIds().empty(); }));
    EXPECT_EQ(server.requestCount("/packs/Alpha.zip"), 1);
    EXPECT_TRUE(service().installedIds().contains(entry.id));
}

TEST_F(SoundpackRegistryServiceTest, TheFirstPackOfARoleBecomesCurrentAndUninstallFallsBack) {
    const auto alpha = serveArchive(kAlpha, "Alpha", packArchive(scratch, kAlpha, "Alpha"));
    const auto beta = serveArchive(kBeta, "Beta", packArchive(scratch, kBeta, "Beta"));
    // The category is given twice, once for the config.json inside the archive and once for the
    // catalogue entry, and the two should agree.
    const auto click =
        serveArchive(kMouse, "Click", packArchive(scratch, kMouse, "Click", "mouse"), "mouse");

    install(alpha);
    ASSERT_TRUE(manager.currentKeyboardSoundpack());
    EXPECT_EQ(manager.currentKeyboardSoundpack()->id, alpha.id);
    install(beta);
    // A second keyboard pack must not push out the one in use. The mouse role is filled
    // separately, by the first mouse pack.
    EXPECT_EQ(manager.currentKeyboardSoundpack()->id, alpha.id);
    install(click);
    ASSERT_TRUE(manager.currentMouseSoundpack());
    EXPECT_EQ(manager.currentMouseSoundpack()->id, click.id);

    service().uninstallRegistrySoundpack(alpha);
    EXPECT_FALSE(fs::exists(installed(kAlpha)));
    ASSERT_TRUE(manager.currentKeyboardSoundpack());
    // Removing the current pack hands the role to the keyboard pack that is left. When that one
    // goes too, the role is empty and the mouse pack stays current.
    EXPECT_EQ(manager.currentKeyboardSoundpack()->id, beta.id);
    EXPECT_FALSE(service().installedIds().contains(alpha.id));

    service().uninstallRegistrySoundpack(beta);
    EXPECT_FALSE(manager.currentKeyboardSoundpack());
    EXPECT_EQ(manager.currentMouseSoundpack()->id, click.id);
}

TEST_F(SoundpackRegistryServiceTest, UninstallRemovesOnlyTheFolderInsideTheCustomFolder) {
    const fs::path outside = home.root() / "elsewhere";
    test::writePack(outside, {.id = kAlpha, .name = "Elsewhere"});
    fs::create_directories(locations.customFolder());
    // The pack's folder is itself a link to a folder elsewhere, so uninstalling must delete the
    // link and leave its target alone.
    fs::create_directory_symlink(outside, installed(kAlpha));
    const fs::path handmade =
        test::writePack(locations.customFolder() / "Handmade", {.id = kBeta, .name = "Handmade"});
    // The same trap one level deeper: deleting the handmade pack's folder must not follow the link
    // inside it.
    fs::create_directory_symlink(outside, handmade / "link");

    SoundpackRegistryEntry entry;
    entry.id = *Uuid::parse(kAlpha);
    entry.category = "keyboard";
    service().uninstallRegistrySoundpack(entry);
    // symlink_status looks at the link itself. A plain exists would follow it and say nothing
    // about a link whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(installed(kAlpha))));
    EXPECT_TRUE(fs::exists(outside / "config.json"));

    // Reduced, this path is ../elsewhere/, which leaves the folder the packs live in. The call
    // must therefore delete nothing.
    Soundpack escape{*Uuid::parse(kBeta),          "Escape", "", "", "keyboard",
                     "Soundpacks/../../elsewhere/"};
    service().uninstallCustomSoundpack(escape);
    EXPECT_TRUE(fs::exists(outside / "config.json"));

    // The folder is found by the path and not by the id, as "Handmade" is not the id's text.
    service().uninstallCustomSoundpack(
        {*Uuid::parse(kBeta), "Handmade", "", "", "keyboard", "Soundpacks/Handmade/"});
    EXPECT_FALSE(fs::exists(handmade));
    EXPECT_TRUE(fs::exists(outside / "config.json"));
}

}  // namespace
}  // namespace clatterly
