/*
 * Exercises the launcher's self-update from version parsing to a finished install: versions are
 * parsed and ordered, the release description is read, and the code decides whether self-update
 * applies, which endpoints it asks and which file it replaces. The launcher_check and
 * launcher_install commands then run against a loopback HTTP server. The fixture sets
 * SelfUpdateHooks that point the app at that server, give it a test public key and an AppImage
 * path, and replace the restart with a recorder, so an install never re-executes the test process.
 * A check must come first: it stores the release it accepts in app->pending_update, and the
 * install reads the release from there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/selfupdate/launcher_check.hpp"
#include "app/selfupdate/launcher_install.hpp"
#include "app/selfupdate/pending_update.hpp"
#include "app/selfupdate/selfupdate_hooks.hpp"
#include "core/selfupdate/semver.hpp"
#include "core/selfupdate/update_description.hpp"
#include "core/selfupdate/updater.hpp"
#include "core/util/config_dir.hpp"
#include "obryn/build_config.hpp"
#include "tests/support/fakes.hpp"
#include "tests/support/http_server.hpp"
#include "tests/support/minisign_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Compared exactly against the install's failure text, so any change to the wording must be made
// here too.
constexpr std::string_view kGameRunningText = "the game is running: close it to change add-ons or update";

// ---------------------------------------------------------------------------------------------
// Versions and the update description

TEST(SemVer, OrdersAsSemverDoes) {
  // Each is below the next.
  const std::vector<std::string> ascending = {
      "0.9.9",         "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
      "1.0.0-beta.2",  "1.0.0-beta.11", "1.0.0-rc.1",   "1.0.0",            "1.4.7",
      "1.4.10",        "1.10.0",        "2.0.0",        "18446744073709551615.0.0"};
  // Every adjacent pair is compared in both directions, so the list must stay strictly ascending.
  // The last entry is the largest value a 64-bit unsigned integer holds. Its successor appears
  // among the bad inputs below and must be refused rather than wrap around.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = selfupdate::parse_version(ascending[i]);
    auto b = selfupdate::parse_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i] << " / " << ascending[i + 1];
    // The pairs cover pre-releases sorting below their release, numeric identifiers compared as
    // numbers (beta.2 below beta.11), numeric identifiers below alphanumeric ones, and a shorter
    // identifier list below a longer one.
    EXPECT_TRUE(selfupdate::compare_versions(*a, *b) < 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_TRUE(selfupdate::compare_versions(*b, *a) > 0) << ascending[i + 1] << " > " << ascending[i];
  }
  auto plain = selfupdate::parse_version("1.5.0");
  // A leading "v" and any build metadata after "+" do not take part in the ordering, so each of
  // these equals plain 1.5.0.
  for (std::string same : {"v1.5.0", "1.5.0+build.7", "1.5.0+0001"}) {
    auto v = selfupdate::parse_version(same);
    ASSERT_TRUE(v) << same;
    EXPECT_TRUE(selfupdate::compare_versions(*v, *plain) == 0) << same;
  }
  // The cases cover too few or too many components, leading zeros in a core or numeric pre-release
  // part, an empty identifier, an underscore, a doubled "v", surrounding spaces, overflow and a
  // leading minus.
  for (std::string bad : {"", "1.5", "1.5.0.1", "01.5.0", "1.05.0", "1.5.0-", "1.5.0-01", "1.5.0-a..b",
                          "1.5.0+", "1.5.0-a_b", "vv1.5.0", " 1.5.0", "1.5.0 ", "18446744073709551616.0.0",
                          "1.x.0", "-1.5.0"}) {
    EXPECT_FALSE(selfupdate::parse_version(bad)) << '"' << bad << '"';
  }
}

TEST(UpdateDescription, ReadsTheCommonFormat) {
  // Unknown top-level fields such as "extra" are skipped, and the fields of a platform entry may
  // come in any order.
  auto d = selfupdate::parse_update_description(R"({
    "version": "v1.5.0", "notes": "Faster\nsafer", "pub_date": "2025-03-01T10:00:00Z",
    "extra": {"ignored": [1, 2]},
    "platforms": {
      "windows-x86_64": {"url": "https://example.invalid/a.zip", "signature": "s1"},
      "linux-x86_64": {"signature": "s2", "url": "https://example.invalid/obryn-launcher", "size": 3}
    }})");
  ASSERT_TRUE(d) << d.error().text;
  // The version keeps its text exactly as given, leading "v" included. Only the comparison ignores
  // the "v".
  EXPECT_EQ(d->version, "v1.5.0");
  EXPECT_EQ(d->notes, "Faster\nsafer");
  EXPECT_EQ(d->pub_date, "2025-03-01T10:00:00Z");
  ASSERT_EQ(d->platforms.count("linux-x86_64"), 1u);
  EXPECT_EQ(d->platforms.at("linux-x86_64").url, "https://example.invalid/obryn-launcher");
  EXPECT_EQ(d->platforms.at("linux-x86_64").signature, "s2");

  // A JSON null for notes gives an empty optional rather than an error.
  auto bare = selfupdate::parse_update_description(R"({"version":"1.5.0","notes":null,"platforms":{}})");
  ASSERT_TRUE(bare) << bare.error().text;
  EXPECT_EQ(bare->notes, std::nullopt);
}

TEST(UpdateDescription, RefusesBrokenDescriptions) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each case is matched by a substring of the error text, so these fragments tie the test to the
  // parser's message wording. Duplicate keys are refused at both levels, and so is text that
  // follows the object.
  const std::vector<Case> cases = {
      {R"({"version":"1.5.0","version":"9.0.0","platforms":{}})", "duplicate field `version`"},
      {R"({"platforms":{}})", "missing field `version`"},
      {R"({"version":"1.5.0"})", "missing field `platforms`"},
      {R"({"version":"1.5","platforms":{}})", "invalid version `1.5`"},
      {R"({"version":150,"platforms":{}})", "invalid type"},
      {R"({"version":"1.5.0","notes":7,"platforms":{}})", "invalid type"},
      {R"({"version":"1.5.0","platforms":{"linux-x86_64":{"url":"https://x.invalid/p"}}})",
       "missing field `signature`"},
      {R"({"version":"1.5.0","platforms":{"linux-x86_64":{"url":"u","signature":"s","url":"v"}}})",
       "duplicate field `url`"},
      {R"({"version":"1.5.0","platforms":[]})", "invalid type"},
      {R"({"version":"1.5.0","platforms":{}} trailing)", "trailing characters"},
      {"", "EOF"},
  };
  for (const auto& c : cases) {
    auto d = selfupdate::parse_update_description(c.text);
    ASSERT_FALSE(d) << c.text;
    EXPECT_NE(d.error().text.find(c.error), std::string::npos) << c.text << " -> " << d.error().text;
  }
}

// ---------------------------------------------------------------------------------------------
// Where self-update applies and whom it asks

TEST(SelfUpdateApplies, OnlyForAnAppImageOrAProgramUnderUsr) {
  struct Case {
    std::string path;
    bool appimage;
    bool applies;
  };
  // /usr must be a whole path component: "/usrlocal" and "/usr2" do not count. A path that only
  // reaches /usr through "..", or a relative path, is refused. As an AppImage, any path applies.
  const std::vector<Case> cases = {
      {"/usr/bin/obryn-launcher", false, true},
      {"/usr/lib/obryn/obryn-launcher", false, true},
      {"/usrlocal/bin/obryn-launcher", false, false},
      {"/usr2/obryn-launcher", false, false},
      {"/home/ann/build/obryn-launcher", false, false},
      {"/usr/../home/ann/obryn-launcher", false, false},
      {"usr/bin/obryn-launcher", false, false},
      {"/home/ann/Apps/obryn-launcher", true, true},
      {"/tmp/.mount_obrynX/usr/bin/obryn-launcher", true, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(self_update_applies(c.path, c.appimage), c.applies) << c.path << " appimage=" << c.appimage;
}

TEST(CheckEndpoints, ApiBasesThenTheReleaseDownloadUnusableTextsLeftOut) {
  // Only the dl1 entry has the "/obryn/dl/updater.json" form that the API bases take.
  const std::vector<std::string> configured = {
      "https://dl1.example.invalid/obryn/dl/updater.json",
      "https://code.example.invalid/o/r/releases/latest/download/updater.json"};
  // Each usable https base, in the given order, gets "/obryn/dl/updater.json" appended. "not a
  // url" and the ftp URL are dropped, and the release-download endpoint comes last. The configured
  // dl1 entry is absent from every result here.
  EXPECT_EQ(check_endpoints({"https://b.example.invalid", "not a url", "ftp://f.example.invalid",
                             "https://a.example.invalid"},
                            configured),
            (std::vector<std::string>{"https://b.example.invalid/obryn/dl/updater.json",
                                      "https://a.example.invalid/obryn/dl/updater.json",
                                      "https://code.example.invalid/o/r/releases/latest/download/updater.json"}));
  // With no bases at all, only the release-download endpoint remains.
  EXPECT_EQ(check_endpoints({}, configured),
            (std::vector<std::string>{"https://code.example.invalid/o/r/releases/latest/download/updater.json"}));
  // When the only configured entry is the dl1 one, the result holds just the derived base URL.
  EXPECT_EQ(check_endpoints({"https://a.example.invalid"}, {configured[0]}),
            (std::vector<std::string>{"https://a.example.invalid/obryn/dl/updater.json"}));
}

// The program is reached through a symlink, so the expected value is the canonical path of the
// real file.
TEST(InstallTarget, TheAppImageFileElseTheProgramWithLinksResolved) {
  test::TempDir dir;
  test::write_file(dir / "real-launcher", "x");
  fs::create_symlink(dir / "real-launcher", dir / "link");
  test::write_file(dir / "Obryn.AppImage", "y");
  // With APPIMAGE unset, the target is the executable with its links resolved. With APPIMAGE
  // naming a file, the target is that file.
  EXPECT_EQ(install_target(dir / "link", std::nullopt), fs::canonical(dir / "real-launcher"));
  EXPECT_EQ(install_target(dir / "link", (dir / "Obryn.AppImage").string()),
            fs::canonical(dir / "Obryn.AppImage"));
  // An empty APPIMAGE names no file: the program itself is replaced.
  EXPECT_EQ(install_target(dir / "link", std::string()), fs::canonical(dir / "real-launcher"));
  // No executable path, or one that does not exist, gives no target, and the install then has
  // nothing to replace.
  EXPECT_EQ(install_target(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(install_target(dir / "missing", std::nullopt), std::nullopt);
}

// The restart replaces the process with the new program, handing it this process's arguments.
TEST(ExecProgram, StartsTheNewProgramWithTheSameArguments) {
  test::TempDir dir;
  auto out = dir / "args.txt";
  test::write_file(dir / "new-launcher",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out.string() + "'\n");
  ::chmod((dir / "new-launcher").c_str(), 0755);

  // /proc/self/cmdline holds NUL-terminated arguments. Starting after the first NUL skips argv[0],
  // because the new program receives only the arguments that follow it.
  auto cmdline = test::read_file("/proc/self/cmdline");
  std::string expected;
  for (auto start = cmdline.find('\0') + 1; start < cmdline.size();) {
    // Every argument, the last included, ends with a NUL, so find always stops inside the text
    // here.
    auto end = cmdline.find('\0', start);
    expected += cmdline.substr(start, end - start) + "\n";
    start = end + 1;
  }

  // The exec runs in a child so that it replaces only the child. If exec returns, _exit(99) makes
  // the exit status show that it failed.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    selfupdate::exec_program(dir / "new-launcher");
    ::_exit(99);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(test::read_file(out), expected);

  // A failed exec returns the path followed by the system's error text.
  EXPECT_EQ(selfupdate::exec_program(dir / "missing"), (dir / "missing").string() + ": No such file or directory");
}

// ---------------------------------------------------------------------------------------------
// The commands against a loopback release server

constexpr std::string_view kOldProgram = "#!/bin/sh\necho old launcher\n";
// The file name here is the one the packages' signatures name.
const std::string kPackagePath = "/download/v1.5.0/obryn-launcher";

// Each test gets its own server, app, folder and key. SetUp writes the old program and sets the
// hooks before any command runs.
struct SelfUpdateFixture : ::testing::Test {
  test::LoopbackServer server;
  test::FakeServices fakes;
  std::shared_ptr<App> app = test::make_app(fakes);
  test::TempDir dir;
  fs::path program = dir / "obryn-launcher";
  std::vector<std::string> api_bases;
  // Guarded by restarts_mutex. restart_count reads the list under the same lock.
  std::vector<fs::path> restarts;
  std::mutex restarts_mutex;
  // The matching public key is kCliPublicKeyBase64File, which install_hooks sets, so signatures
  // made with this key verify.
  test::MinisignTestKey key = test::cli_fixture_key();

  void SetUp() override {
    test::write_file(program, kOldProgram);
    ::chmod(program.c_str(), 0751);
    // With this base, the description is fetched from /api/obryn/dl/updater.json, the path that
    // publish() serves.
    api_bases = {server.url("/api")};
    install_hooks();
  }

  void set_selfupdate_hooks(SelfUpdateHooks h) { fakes.process->selfupdate_hooks.set(std::move(h)); }

  // The program runs as an AppImage at `program`: both the check's condition and the file
  // replaced follow from that.
  void install_hooks(std::optional<std::string> appimage = std::nullopt,
                     fs::path executable = "/tmp/.mount_obryn/usr/bin/obryn-launcher") {
    SelfUpdateHooks h;
    // The lambda reads api_bases each time it is called, so a test can change the member after
    // SetUp without setting the hooks again.
    h.api_bases = [this] { return api_bases; };
    h.configured_endpoints = {server.url("/conf/obryn/dl/updater.json"),
                              server.url("/o/r/releases/latest/download/updater.json")};
    h.public_key = std::string(test::kCliPublicKeyBase64File);
    h.executable_path = [executable] { return std::optional<fs::path>(executable); };
    auto image = appimage.value_or(program.string());
    h.appimage = [image] { return std::optional<std::string>(image); };
    // Records the path instead of executing it. Returning success lets the install report success.
    h.restart = [this](const fs::path& p) -> std::expected<void, std::string> {
      std::lock_guard lock(restarts_mutex);
      restarts.push_back(p);
      return {};
    };
    set_selfupdate_hooks(std::move(h));
  }

  // The description names only linux-x86_64, the platform key this test expects the check to look
  // up.
  static std::string description(const std::string& version, const std::string& url, const std::string& signature,
                                 json notes = "Better matchmaking") {
    return json{{"version", version},
                {"notes", notes},
                {"pub_date", "2025-03-01T10:00:00Z"},
                {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
        .dump();
  }
  // The description advertises the package at kPackagePath on the same server, so one publish call
  // serves both requests.
  void publish(const std::string& package, const std::string& signature, const std::string& version = "1.5.0") {
    server.route("/api/obryn/dl/updater.json",
                 test::Answer::ok(description(version, server.url(kPackagePath), signature)));
    server.route(kPackagePath, test::Answer::ok(package));
  }

  // Keeps only launcher_progress payloads, in the order they were emitted.
  std::vector<json> progress() const {
    std::vector<json> out;
    for (const auto& [name, payload] : fakes.events->events())
      if (name == "launcher_progress") out.push_back(payload);
    return out;
  }
  std::vector<std::string> paths_asked() const {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.path);
    return out;
  }
  // A listing of exactly {"obryn-launcher"} shows that no temporary or backup file was left in the
  // folder.
  std::vector<std::string> folder_entries() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir.path())) out.push_back(e.path().filename().string());
    return out;
  }
  std::size_t restart_count() {
    std::lock_guard lock(restarts_mutex);
    return restarts.size();
  }
};

TEST_F(SelfUpdateFixture, CheckKeepsTheReleaseAndInstallPutsTheVerifiedProgramInPlace) {
  // Starting with the ELF magic bytes and 300000 bytes long, the package is large enough for the
  // download to report progress more than once.
  std::string package = "\x7f" "ELF new launcher " + std::string(300000, 'n');
  publish(package,
          test::base64_text(test::minisign_sign(key, package, true, test::release_comment("1.5.0"))));

  auto check = test::call(app, "launcher_check");
  ASSERT_TRUE(check.answer) << check.failure.value_or("");
  // The answer shows only the notes and the version. The URL and the signature stay in
  // pending_update for the install.
  EXPECT_EQ(check.answer->dump(), R"({"notes":"Better matchmaking","version":"1.5.0"})");
  auto pending = app->pending_update.copy();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->release.url, server.url(kPackagePath));

  auto install = test::call(app, "launcher_install");
  ASSERT_FALSE(install.failure) << *install.failure;
  EXPECT_EQ(test::read_file(program), package);
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  // The new file keeps the old program's mode 0751.
  EXPECT_EQ(st.st_mode & 07777, 0751u);
  ASSERT_EQ(restart_count(), 1u);
  // The restart is handed the canonical install target, here the AppImage file at `program`.
  EXPECT_EQ(restarts[0], fs::canonical(program));
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"obryn-launcher"});

  auto events = progress();
  ASSERT_GT(events.size(), 1u);
  std::uint64_t last = 0;
  // Every event is an object whose first key is "done". "done" rises strictly, "total" is the
  // package size, and the last "done" equals that size.
  for (const auto& e : events) {
    EXPECT_EQ(e.dump().rfind(R"({"done":)", 0), 0u) << e.dump();
    EXPECT_GT(e["done"].get<std::uint64_t>(), last);
    last = e["done"].get<std::uint64_t>();
    EXPECT_EQ(e["total"], package.size());
  }
  EXPECT_EQ(last, package.size());
}

// What the minisign tool itself signed, in both of its algorithms and both text forms.
TEST_F(SelfUpdateFixture, InstallsPackagesSignedByTheMinisignTool) {
  // The prehashed signature is used as given, while the legacy one is base64-wrapped first. These
  // are the two text forms the test title names. The program is rewritten each round, so each
  // install replaces the old bytes and restarts once.
  for (auto signature : {std::string(test::kCliSignaturePrehashed), test::base64_text(test::kCliSignatureLegacy)}) {
    test::write_file(program, kOldProgram);
    publish(std::string(test::kCliPackage), signature);
    ASSERT_TRUE(test::call(app, "launcher_check").answer->is_object());
    auto install = test::call(app, "launcher_install");
    ASSERT_FALSE(install.failure) << *install.failure;
    EXPECT_EQ(test::read_file(program), test::kCliPackage);
  }
  EXPECT_EQ(restart_count(), 2u);
}

TEST_F(SelfUpdateFixture, APackageThatDoesNotVerifyIsNeverInstalled) {
  const std::string package(test::kCliPackage);
  std::string tampered = package;
  // Flipping one bit of byte 5 changes the package without changing its length.
  tampered[5] ^= 1;
  auto stranger = test::make_minisign_key();
  std::string comment_changed(test::kCliSignaturePrehashed);
  // "version:" is 8 characters long, so the offset lands on the 5-character "1.5.0", which becomes
  // "9.9.9" while the signature bytes stay the same.
  comment_changed.replace(comment_changed.find("version:1.5.0") + 8, 5, "9.9.9");
  struct Case {
    std::string name;
    std::string served;
    std::string signature;
    bool downloads;  // a signature that cannot be read fails before any download
  };
  // Only the tampered packages are downloaded. A wrong key, an altered trusted comment, a
  // malformed signature and an empty one are all refused before the package is asked for.
  const std::vector<Case> cases = {
      {"tampered package", tampered, std::string(test::kCliSignaturePrehashed), true},
      {"tampered package, legacy", tampered, std::string(test::kCliSignatureLegacy), true},
      {"signed by another key", package, test::minisign_sign(stranger, package, true), false},
      {"trusted comment changed", package, comment_changed, false},
      {"malformed signature", package, "untrusted comment: x\nnot a signature\n", false},
      {"empty signature", package, "", false},
  };
  for (const auto& c : cases) {
    server.clear_requests();
    app->pending_update.set(nullptr);
    publish(c.served, c.signature);
    // Only a signature whose release fields verify is offered; the install does not rely on that.
    EXPECT_EQ(test::call(app, "launcher_check").answer.value_or(json()).is_object(), c.downloads) << c.name;
    // The release is set by hand after the check, so the install's own verification is tested even
    // where the check refused the release.
    app->pending_update.set(std::make_shared<const PendingUpdate>(PendingUpdate{selfupdate::Release{
        "1.5.0", std::nullopt, std::nullopt, server.url(kPackagePath), c.signature}}));
    auto install = test::call(app, "launcher_install");
    EXPECT_EQ(install.failure, "the launcher update failed its signature check: download the new release by hand")
        << c.name;
    EXPECT_EQ(test::read_file(program), kOldProgram) << c.name;
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"obryn-launcher"}) << c.name;
    // The request count shows whether the refusal came before or after the download.
    EXPECT_EQ(server.requests_to(kPackagePath).size(), c.downloads ? 1u : 0u) << c.name;
    // A failed install leaves the pending release in place.
    EXPECT_TRUE(app->pending_update.copy()) << c.name;
  }
  EXPECT_EQ(restart_count(), 0u);
}

// Trusted comments of packages that all verify as the makers' files, each announced as a
// release to a program running `running`: only the release fields inside the signature say what
// a package is, since the update description is signed by nobody.
struct SignedRelease {
  std::string name;
  std::string announced;
  std::string comment;
  bool allowed;
  // Appended to the package URL. The package's file name does not include the query.
  std::string query = "";
};
std::vector<SignedRelease> signed_releases(const std::string& running) {
  // A case is accepted only when its version field is exactly the announced text, names a release
  // newer than the running one, and appears once. Any file field must name the package file and
  // appear once, and every field must be key:value. A missing file field is allowed, but a missing
  // version field is not.
  return {
      {"an old release announced as newer", "9.9.9", test::release_comment("1.0.0"), false},
      {"signed version differs from the announced one", "9.9.9", test::release_comment("9.9.8"), false},
      {"minisign's default comment, no version", "9.9.9",
       "timestamp:1764547200\tfile:obryn-launcher\thashed", false},
      {"another file", "9.9.9", test::release_comment("9.9.9", "obryn-launcher.sig"), false},
      {"an old release announced as itself", "1.0.0", test::release_comment("1.0.0"), false},
      {"the running release", running, test::release_comment(running), false},
      {"version signed twice", "9.9.9", test::release_comment("9.9.9") + "\tversion:1.0.0", false},
      {"file signed twice", "9.9.9", test::release_comment("9.9.9") + "\tfile:other", false},
      {"a field that is no key:value", "9.9.9", test::release_comment("9.9.9") + "\thashed", false},
      {"version that is no version", "9.9.9", "timestamp:1764547200\tversion:latest", false},
      {"the announced release", "9.9.9", test::release_comment("9.9.9"), true},
      // The same version by precedence is not the text that was signed, and the text is what
      // the player is shown.
      {"announced with a leading v", "v9.9.9", test::release_comment("9.9.9"), false},
      {"announced with build metadata", "9.9.9+URGENT.reinstall.from.elsewhere",
       test::release_comment("9.9.9"), false},
      {"signed with build metadata", "9.9.9+build.7", test::release_comment("9.9.9+build.7"), true},
      {"no file field", "9.9.9", "timestamp:1764547200\tversion:9.9.9", true},
      {"an address with a query", "9.9.9", test::release_comment("9.9.9"), true, "?from=a/b"},
  };
}

// Calls download_and_install directly with "2.0.0" as the running version, bypassing the check.
TEST_F(SelfUpdateFixture, OnlyTheSignedReleaseFieldsLetAPackageIn) {
  const std::string package = "\x7f" "ELF a launcher release\n";
  net::HttpClient client;
  for (const auto& c : signed_releases("2.0.0")) {
    test::write_file(program, kOldProgram);
    server.clear_requests();
    server.route(kPackagePath, test::Answer::ok(package));
    // For the query case the URL ends in "?from=a/b". The file field still matches because the
    // name is taken from the path, not from the query.
    selfupdate::Release release{c.announced, std::nullopt, std::nullopt, server.url(kPackagePath + c.query),
                                test::minisign_sign(key, package, true, c.comment)};
    auto installed = selfupdate::download_and_install(client, release, "2.0.0", test::kCliPublicKeyBase64File,
                                                      program, {});
    if (c.allowed) {
      EXPECT_TRUE(installed) << c.name << ": " << installed.error().text;
      EXPECT_EQ(test::read_file(program), package) << c.name;
    } else {
      EXPECT_EQ(installed ? "installed" : installed.error().text, selfupdate::kSignatureFailureText)
          << c.name;
      EXPECT_EQ(test::read_file(program), kOldProgram) << c.name;
      // No refused case reaches the package URL, so the release fields are checked before the
      // download.
      EXPECT_TRUE(server.requests_to(kPackagePath).empty()) << c.name;
    }
    EXPECT_EQ(folder_entries(), std::vector<std::string>{"obryn-launcher"}) << c.name;
  }
}

// The check offers only what the install would take: a release nobody signed never shows its
// notes to the player, and the refusal is left in the log.
TEST_F(SelfUpdateFixture, TheCheckOffersOnlyASignedRelease) {
  // Uses the real build version as the running one, so which cases count as "newer" follows the
  // build.
  const std::string running(build::launcher_version);
  const std::string package = "\x7f" "ELF a launcher release\n";
  const fs::path log = config_dir() / "community.log";
  for (const auto& c : signed_releases(running)) {
    // The log is removed each round, so the test can check the line that each case adds.
    fs::remove(log);
    app->pending_update.set(nullptr);
    server.clear_requests();
    server.route("/api/obryn/dl/updater.json",
                 test::Answer::ok(description(c.announced, server.url(kPackagePath + c.query),
                                              test::minisign_sign(key, package, true, c.comment))));
    auto check = test::call(app, "launcher_check");
    const std::string logged = fs::exists(log) ? test::read_file(log) : std::string();
    if (c.allowed) {
      EXPECT_EQ(check.answer, (json{{"notes", "Better matchmaking"}, {"version", c.announced}})) << c.name;
      EXPECT_TRUE(app->pending_update.copy()) << c.name;
      EXPECT_EQ(logged, "") << c.name;
      continue;
    }
    EXPECT_EQ(check.answer, json()) << c.name;
    EXPECT_FALSE(app->pending_update.copy()) << c.name;
    // A release no newer than this program is "nothing new" before its signature is looked at.
    const bool newer = selfupdate::compare_versions(*selfupdate::parse_version(c.announced),
                                                    *selfupdate::parse_version(running)) > 0;
    const std::string line =
        "launcher check: the release " + c.announced + " is not offered: the signed release fields do not allow it\n";
    // The refusal line must be the last thing logged.
    EXPECT_EQ(logged.ends_with(line), newer) << c.name << ": " << logged;
    EXPECT_TRUE(server.requests_to(kPackagePath).empty()) << c.name;
  }
}

TEST_F(SelfUpdateFixture, AFailedDownloadKeepsTheReleaseForAnotherTry) {
  const std::string package(test::kCliPackage);
  publish(package, std::string(test::kCliSignaturePrehashed));
  // The description still comes from publish, but the package path now answers 404.
  server.route(kPackagePath, test::Answer::status_only(404, "gone"));
  ASSERT_TRUE(test::call(app, "launcher_check").answer->is_object());
  auto first = test::call(app, "launcher_install");
  EXPECT_EQ(first.failure, "Download request failed with status: 404 Not Found");
  EXPECT_EQ(test::read_file(program), kOldProgram);
  // No progress event is sent for a download that never starts.
  EXPECT_TRUE(progress().empty());

  // The body is cut off after 10 bytes. That install must fail, leaving the old program and no
  // partial file.
  server.route(kPackagePath, test::Answer::ok(package).cut_after(10));
  auto cut = test::call(app, "launcher_install");
  ASSERT_TRUE(cut.failure);
  EXPECT_EQ(test::read_file(program), kOldProgram);
  EXPECT_EQ(folder_entries(), std::vector<std::string>{"obryn-launcher"});

  // Because each failure kept the pending release, a third install works without a new check.
  server.route(kPackagePath, test::Answer::ok(package));
  auto second = test::call(app, "launcher_install");
  ASSERT_FALSE(second.failure) << *second.failure;
  EXPECT_EQ(test::read_file(program), package);
}

TEST_F(SelfUpdateFixture, ADownloadWithoutLengthReportsTotalNull) {
  std::string package = "#!/bin/sh\n" + std::string(50000, '#') + "\necho streamed\n";
  // Signed over the full text. The server sends it in two chunks without a length.
  auto signature = test::minisign_sign(key, package, false, test::release_comment("1.5.0"));
  server.route("/api/obryn/dl/updater.json",
               test::Answer::ok(description("1.5.0", server.url(kPackagePath), signature)));
  server.route(kPackagePath, test::Answer::streamed({{package.substr(0, 20000)}, {package.substr(20000)}}));
  ASSERT_TRUE(test::call(app, "launcher_check").answer->is_object());
  auto install = test::call(app, "launcher_install");
  ASSERT_FALSE(install.failure) << *install.failure;
  auto events = progress();
  ASSERT_FALSE(events.empty());
  // Without a Content-Length, every event's "total" is null, while "done" still reaches the full
  // size.
  for (const auto& e : events) EXPECT_TRUE(e["total"].is_null()) << e.dump();
  EXPECT_EQ(events.back()["done"], package.size());
}

TEST_F(SelfUpdateFixture, InstallRefusesWithoutAReleaseOrWhileTheGameRuns) {
  // No check has run yet, so nothing is pending.
  EXPECT_EQ(test::call(app, "launcher_install").failure, "no launcher update found");
  publish(std::string(test::kCliPackage), std::string(test::kCliSignaturePrehashed));
  ASSERT_TRUE(test::call(app, "launcher_check").answer->is_object());
  // The game-running refusal comes before any download.
  app->game_running = true;
  EXPECT_EQ(test::call(app, "launcher_install").failure, kGameRunningText);
  EXPECT_TRUE(server.requests_to(kPackagePath).empty());
  EXPECT_EQ(test::read_file(program), kOldProgram);
}

TEST_F(SelfUpdateFixture, AProgramOutsideUsrWithoutAppImageAsksNobody) {
  // Starts from the hooks set in SetUp and changes only the two paths, so the endpoints and the
  // key stay the same.
  SelfUpdateHooks h = fakes.process->selfupdate_hooks.copy();
  h.appimage = [] { return std::optional<std::string>(); };
  h.executable_path = [] { return std::optional<fs::path>("/home/ann/obryn/obryn-launcher"); };
  set_selfupdate_hooks(h);
  publish(std::string(test::kCliPackage), std::string(test::kCliSignaturePrehashed));
  // Neither an AppImage nor a program under /usr, so the check answers null without asking any
  // server.
  EXPECT_EQ(test::call(app, "launcher_check").answer, json());
  h.executable_path = [] { return std::optional<fs::path>(); };
  set_selfupdate_hooks(h);
  EXPECT_EQ(test::call(app, "launcher_check").answer, json());
  // A count of zero covers both checks, and neither stored a release.
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_FALSE(app->pending_update.copy());

  // Under /usr the check runs (and would replace the program itself).
  h.executable_path = [] { return std::optional<fs::path>("/usr/bin/obryn-launcher"); };
  set_selfupdate_hooks(h);
  EXPECT_TRUE(test::call(app, "launcher_check").answer->is_object());
}

TEST_F(SelfUpdateFixture, EndpointsAreAskedInOrderUntilOneAnswers) {
  // Requests to a closed port fail without reaching the server, so they do not appear in
  // paths_asked.
  test::ClosedPort closed;
  std::string base_closed = closed.base_url();
  // The last character of base_url is dropped before it is used as a base.
  base_closed.pop_back();
  api_bases = {base_closed, server.url("/api")};
  server.route("/api/obryn/dl/updater.json", test::Answer::status_only(500));
  server.route("/o/r/releases/latest/download/updater.json",
               test::Answer::ok(description("1.6.0-rc.1", server.url(kPackagePath),
                                            test::minisign_sign(key, "p", true, test::release_comment("1.6.0-rc.1")),
                                            nullptr)));
  auto check = test::call(app, "launcher_check");
  EXPECT_EQ(check.answer->dump(), R"({"notes":null,"version":"1.6.0-rc.1"})");
  // After the closed base fails and /api answers 500, the release-download endpoint answers. The
  // configured /conf endpoint is never asked while API bases exist.
  EXPECT_EQ(paths_asked(), (std::vector<std::string>{"/api/obryn/dl/updater.json",
                                                    "/o/r/releases/latest/download/updater.json"}));
}

TEST_F(SelfUpdateFixture, WithoutApiBasesTheConfiguredEndpointsAreUsed) {
  // An empty list and a list with only an unusable text both fall back to the configured
  // endpoints.
  for (auto bases : {std::vector<std::string>{}, std::vector<std::string>{"not a url"}}) {
    server.clear_requests();
    api_bases = bases;
    server.route("/conf/obryn/dl/updater.json",
                 test::Answer::ok(description("1.5.0", server.url(kPackagePath),
                                              std::string(test::kCliSignaturePrehashed))));
    auto check = test::call(app, "launcher_check");
    ASSERT_TRUE(check.answer) << *check.failure;
    EXPECT_EQ((*check.answer)["version"], "1.5.0");
    // Only /conf is asked, because it answers first.
    EXPECT_EQ(paths_asked(), std::vector<std::string>{"/conf/obryn/dl/updater.json"});
  }
}

TEST_F(SelfUpdateFixture, ACheckThatFindsNothingKeepsTheEarlierRelease) {
  const std::string package(test::kCliPackage);
  publish(package, std::string(test::kCliSignaturePrehashed));
  // This check stores 1.5.0 as the pending release. Every later check below must leave it as it
  // is.
  ASSERT_TRUE(test::call(app, "launcher_check").answer->is_object());

  struct Case {
    std::string name;
    test::Answer answer;
  };
  // The cases are a release not newer than the running one, a pre-release of the running version,
  // 204, truncated JSON, no entry for this platform, and a 2 MiB body (2 << 20 bytes).
  const std::vector<Case> nothing = {
      {"same version", test::Answer::ok(description("1.4.7", server.url("/other"), "sig"))},
      {"older version", test::Answer::ok(description("v1.4.6", server.url("/other"), "sig"))},
      {"pre-release of the running version", test::Answer::ok(description("1.4.7-beta", server.url("/other"), "sig"))},
      {"no content", test::Answer::status_only(204)},
      {"broken description", test::Answer::ok("{\"version\":")},
      {"no entry for this platform",
       test::Answer::ok(R"({"version":"2.0.0","platforms":{"windows-x86_64":{"url":"https://x.invalid/","signature":"s"}}})")},
      {"description too large", test::Answer::ok(std::string(2 << 20, ' '))},
  };
  for (const auto& c : nothing) {
    // Every endpoint answers the same.
    server.fallback([a = c.answer](const test::RecordedRequest&) { return a; });
    server.route("/api/obryn/dl/updater.json", c.answer);
    EXPECT_EQ(test::call(app, "launcher_check").answer, json()) << c.name;
    ASSERT_TRUE(app->pending_update.copy()) << c.name;
    EXPECT_EQ(app->pending_update.copy()->release.version, "1.5.0") << c.name;
  }
  // The install still uses the 1.5.0 release from the first check.
  auto install = test::call(app, "launcher_install");
  ASSERT_FALSE(install.failure) << *install.failure;
  EXPECT_EQ(test::read_file(program), package);
}

}  // namespace
}  // namespace obryn
