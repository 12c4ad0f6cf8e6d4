/*
 * Turns a set of files into a manifest and puts the signed manifest with its blobs where an
 * updater can fetch them, either as routes on a loopback server or as files in a mirror folder.
 * Publisher keeps each version's manifest bytes and signature so tests can compare or alter them;
 * publishing a version again overwrites that kept pair.
 */
#include "tests/support/publisher.hpp"

#include "core/cdc/chunker.hpp"
#include "core/update/state.hpp"
#include "tests/support/manifest_builder.hpp"
#include "tests/support/signing.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn::test {

Manifest manifest_of(const std::string& version, const FileSet& files) {
  Manifest m;
  m.version = version;
  for (const auto& [path, bytes] : files) {
    ManifestFile f;
    f.path = path;
    f.size = bytes.size();
    f.sha256 = sha256(bytes);
    // The bytes are viewed as unsigned without copying, to fit the span of uint8_t that
    // chunk_bytes takes.
    f.chunks = chunk_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    m.files.push_back(std::move(f));
  }
  return m;
}

FileSet read_folder(const std::filesystem::path& folder) {
  FileSet files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // generic_string gives '/' separators on any platform, and the map keeps paths sorted, which
    // fixes the manifest order.
    files[entry.path().lexically_relative(folder).generic_string()] = read_file(entry.path());
  }
  return files;
}

Manifest Publisher::publish(const std::string& version, const FileSet& files) {
  Manifest m = manifest_of(version, files);
  std::string bytes = write_manifest(m);
  std::string sig = sign_with_test_key(bytes);
  server_.route("/" + version + ".manifest", Answer::ok(bytes));
  server_.route("/" + version + ".manifest.sig", Answer::ok(sig));
  // Blobs are addressed by the lowercase hex SHA-256 of the whole file, so two files with equal
  // contents share one route.
  for (const auto& [path, contents] : files)
    server_.route("/blobs/" + hex_lower(sha256(contents)), Answer::ok(contents));
  bytes_[version] = std::move(bytes);
  sigs_[version] = std::move(sig);
  return m;
}

Manifest Publisher::publish_folder(const std::string& version, const std::filesystem::path& folder) {
  return publish(version, read_folder(folder));
}

Manifest publish_to_folder(const KeyPair& key, const std::filesystem::path& mirror,
                           const std::string& version, const FileSet& files) {
  Manifest m = manifest_of(version, files);
  const std::string bytes = write_manifest(m);
  // Same layout as the served routes, without the leading '/', since these paths are relative to
  // the mirror folder.
  FileSet out = {{version + ".manifest", bytes}, {version + ".manifest.sig", sign_base64(key, bytes)}};
  for (const auto& [path, contents] : files) out["blobs/" + hex_lower(sha256(contents))] = contents;
  write_files(mirror, out);
  return m;
}

void write_files(const std::filesystem::path& folder, const FileSet& files) {
  for (const auto& [path, bytes] : files) {
    auto full = folder / path;
    std::filesystem::create_directories(full.parent_path());
    write_file(full, bytes);
  }
}

}  // namespace obryn::test
