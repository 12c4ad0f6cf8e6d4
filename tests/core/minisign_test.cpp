#include "core/selfupdate/minisign.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "tests/support/minisign_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace obryn {
namespace {

using selfupdate::MinisignError;
using selfupdate::verify_minisign;

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

std::string unbase64(const std::string& text) {
  std::string out(text.size(), '\0');
  std::size_t length = 0;
  EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                              text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
            0);
  out.resize(length);
  return out;
}

// The signature file with the decoded bytes of line `index` changed by `edit`.
template <class F>
std::string edit_line_bytes(std::string_view signature, std::size_t index, F edit) {
  auto lines = split_lines(signature);
  auto bytes = unbase64(lines.at(index));
  edit(bytes);
  lines[index] = test::base64_text(bytes);
  return join_lines(lines);
}

std::string replace_line(std::string_view signature, std::size_t index, std::string line) {
  auto lines = split_lines(signature);
  lines.at(index) = std::move(line);
  return join_lines(lines);
}

std::string flip_byte(std::string s, std::size_t at) {
  s.at(at) = static_cast<char>(s[at] ^ 0x01);
  return s;
}

std::string describe(const std::expected<void, MinisignError>& r) {
  return r ? "verified" : std::string(selfupdate::describe(r.error()));
}

TEST(MinisignVerify, AcceptsWhatTheMinisignToolSigned) {
  const std::string key_forms[] = {std::string(test::kCliPublicKeyFile),
                                   std::string(test::kCliPublicKeyBase64File),
                                   split_lines(test::kCliPublicKeyFile)[1]};
  const std::string signatures[] = {std::string(test::kCliSignaturePrehashed),
                                    std::string(test::kCliSignatureLegacy),
                                    test::base64_text(test::kCliSignaturePrehashed)};
  for (const auto& key : key_forms) {
    for (const auto& sig : signatures) {
      EXPECT_EQ(describe(verify_minisign(key, sig, test::kCliPackage)), "verified")
          << "key: " << key << "\nsignature: " << sig;
    }
  }
  // The fixture's own signer speaks the same format as the tool.
  EXPECT_EQ(test::cli_fixture_key().public_key_file(), test::kCliPublicKeyFile);
  EXPECT_EQ(test::cli_fixture_key().public_key_base64_file(), test::kCliPublicKeyBase64File);
}

TEST(MinisignVerify, RefusesEveryTamperedPart) {
  const std::string package(test::kCliPackage);
  const std::string prehashed(test::kCliSignaturePrehashed);
  const std::string legacy(test::kCliSignatureLegacy);
  auto other_key = test::make_minisign_key();
  auto same_id_other_key = test::make_minisign_key();
  same_id_other_key.key_id = test::kCliKeyId;

  struct Case {
    std::string name;
    std::string signature;
    std::string bytes;
    MinisignError expected;
  };
  const std::vector<Case> cases = {
      {"package changed (prehashed)", prehashed, flip_byte(package, 12), MinisignError::BadSignature},
      {"package changed (legacy)", legacy, flip_byte(package, 12), MinisignError::BadSignature},
      {"package cut short", prehashed, package.substr(0, package.size() - 1), MinisignError::BadSignature},
      {"package empty", prehashed, "", MinisignError::BadSignature},
      {"signed by another key", test::minisign_sign(other_key, package, true), package,
       MinisignError::KeyMismatch},
      {"another key under our key id", test::minisign_sign(same_id_other_key, package, true), package,
       MinisignError::BadTrustedComment},
      {"key id changed in the signature", edit_line_bytes(prehashed, 1, [](std::string& b) { b[2] ^= 1; }),
       package, MinisignError::KeyMismatch},
      {"file signature changed", edit_line_bytes(prehashed, 1, [](std::string& b) { b[40] ^= 1; }), package,
       MinisignError::BadTrustedComment},
      {"prehashed signature relabelled legacy", edit_line_bytes(prehashed, 1, [](std::string& b) { b[1] = 'd'; }),
       package, MinisignError::BadSignature},
      {"legacy signature relabelled prehashed", edit_line_bytes(legacy, 1, [](std::string& b) { b[1] = 'D'; }),
       package, MinisignError::BadSignature},
      {"trusted comment changed",
       replace_line(prehashed, 2, "trusted comment: obryn-launcher 9.9.9 linux-x86_64"), package,
       MinisignError::BadTrustedComment},
      {"trusted comment emptied", replace_line(prehashed, 2, "trusted comment: "), package,
       MinisignError::BadTrustedComment},
      {"global signature changed", edit_line_bytes(prehashed, 3, [](std::string& b) { b[5] ^= 1; }), package,
       MinisignError::BadTrustedComment},
      {"global signature of another file", replace_line(prehashed, 3, split_lines(legacy)[3]), package,
       MinisignError::BadTrustedComment},
  };
  for (const auto& c : cases) {
    auto r = verify_minisign(test::kCliPublicKeyFile, c.signature, c.bytes);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(selfupdate::describe(r.error()), selfupdate::describe(c.expected)) << c.name;
  }
}

TEST(MinisignVerify, RefusesMalformedTexts) {
  const std::string prehashed(test::kCliSignaturePrehashed);
  const std::string package(test::kCliPackage);
  auto lines = split_lines(prehashed);
  struct Case {
    std::string name;
    std::string key;
    std::string signature;
    MinisignError expected;
  };
  const std::vector<Case> cases = {
      {"empty signature", std::string(test::kCliPublicKeyFile), "", MinisignError::MalformedSignature},
      {"three lines", std::string(test::kCliPublicKeyFile), join_lines({lines[0], lines[1], lines[2]}),
       MinisignError::MalformedSignature},
      {"no untrusted comment prefix", std::string(test::kCliPublicKeyFile),
       replace_line(prehashed, 0, "comment: x"), MinisignError::MalformedSignature},
      {"no trusted comment prefix", std::string(test::kCliPublicKeyFile),
       replace_line(prehashed, 2, "obryn-launcher 1.5.0 linux-x86_64"), MinisignError::MalformedSignature},
      {"signature line too short", std::string(test::kCliPublicKeyFile),
       edit_line_bytes(prehashed, 1, [](std::string& b) { b.pop_back(); }), MinisignError::MalformedSignature},
      {"global signature too long", std::string(test::kCliPublicKeyFile),
       edit_line_bytes(prehashed, 3, [](std::string& b) { b.push_back('x'); }), MinisignError::MalformedSignature},
      {"unknown algorithm", std::string(test::kCliPublicKeyFile),
       edit_line_bytes(prehashed, 1, [](std::string& b) { b[1] = 'X'; }), MinisignError::MalformedSignature},
      {"not base64", std::string(test::kCliPublicKeyFile), replace_line(prehashed, 1, "RUS9sV*Bf6Dd7w"),
       MinisignError::MalformedSignature},
      {"text after the signature", std::string(test::kCliPublicKeyFile), prehashed + "extra\n",
       MinisignError::MalformedSignature},
      {"base64 of nonsense", std::string(test::kCliPublicKeyFile), test::base64_text("hello world"),
       MinisignError::MalformedSignature},
      {"empty key", "", prehashed, MinisignError::MalformedKey},
      {"key line cut", split_lines(test::kCliPublicKeyFile)[1].substr(0, 40), prehashed,
       MinisignError::MalformedKey},
      {"key file without key line", "untrusted comment: minisign public key EFDDA07F0156B1BD\n", prehashed,
       MinisignError::MalformedKey},
      {"key of another algorithm",
       edit_line_bytes(test::kCliPublicKeyFile, 1, [](std::string& b) { b[1] = 'D'; }), prehashed,
       MinisignError::MalformedKey},
      {"base64 of a key file with a broken key line", test::base64_text("untrusted comment: x\nRWS9\n"),
       prehashed, MinisignError::MalformedKey},
      // The placeholder the release settings ship until a real key is set.
      {"placeholder key",
       "Xk9mQ2vR7tLp4sNw8yHc3fJd6gBz1aEu5oKi0rWnMv7qT2xS9bGh4jLc8eYp3uNd6fRk1wAz5iOt0mZsQe7rU2yH9cVn4gKb8dWx3pLj6"
       "tFm1sBa5oNi0kXvRw7eY2uJ9fTq4hPc8gLs3bMd6kZn1xVa",
       prehashed, MinisignError::MalformedKey},
  };
  for (const auto& c : cases) {
    auto r = verify_minisign(c.key, c.signature, package);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(selfupdate::describe(r.error()), selfupdate::describe(c.expected)) << c.name;
  }
  // Windows line ends in both texts are read like Unix ones.
  std::string crlf_sig, crlf_key;
  for (char ch : prehashed) crlf_sig += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  for (char ch : test::kCliPublicKeyFile) crlf_key += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  EXPECT_EQ(describe(verify_minisign(crlf_key, crlf_sig, package)), "verified");
}

TEST(MinisignVerifier, PiecesGiveTheSameAnswerAndLegacyHoldsOnlyUpToTheCap) {
  auto key = selfupdate::parse_minisign_key(test::kCliPublicKeyFile);
  ASSERT_TRUE(key);
  std::string package(test::kCliPackage);
  for (auto sig_text : {test::kCliSignaturePrehashed, test::kCliSignatureLegacy}) {
    auto sig = selfupdate::parse_minisign_signature(sig_text);
    ASSERT_TRUE(sig);
    auto v = selfupdate::MinisignVerifier::start(*key, *sig, package.size());
    ASSERT_TRUE(v);
    for (char ch : package) ASSERT_TRUE(v->update(std::string_view(&ch, 1)));
    EXPECT_TRUE(v->finish());
  }
  auto legacy = selfupdate::parse_minisign_signature(test::kCliSignatureLegacy);
  auto v = selfupdate::MinisignVerifier::start(*key, *legacy, package.size() - 1);
  ASSERT_TRUE(v);
  auto r = v->update(package);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), MinisignError::TooLarge);
  EXPECT_FALSE(v->finish());
}

// The installed tool and this reader agree both ways, for a key made now.
TEST(MinisignVerify, AgreesWithTheInstalledMinisignTool) {
  auto cli = test::MinisignCli::find();
  if (!cli) GTEST_SKIP() << "no minisign program on PATH";
  test::TempDir dir;
  ASSERT_TRUE(cli->generate(dir / "key.pub", dir / "key.sec"));
  std::string package = "\x7f" "ELF pretend program\n" + std::string(100000, 'x');
  test::write_file(dir / "package", package);
  auto pub = test::read_file(dir / "key.pub");

  for (bool legacy : {false, true}) {
    ASSERT_TRUE(cli->sign(dir / "key.sec", dir / "package", dir / "package.minisig", legacy, "made now"));
    auto sig = test::read_file(dir / "package.minisig");
    EXPECT_EQ(describe(verify_minisign(pub, sig, package)), "verified") << (legacy ? "legacy" : "prehashed");
    EXPECT_EQ(describe(verify_minisign(test::base64_text(pub), sig, package)), "verified");
    EXPECT_FALSE(verify_minisign(pub, sig, package + "!"));
  }
  // The other way: what the fixture signer writes, the tool accepts.
  auto key = test::cli_fixture_key();
  test::write_file(dir / "fixture.pub", key.public_key_file());
  for (bool prehashed : {true, false}) {
    test::write_file(dir / "fixture.minisig", test::minisign_sign(key, package, prehashed));
    EXPECT_TRUE(cli->verify(dir / "fixture.pub", dir / "package", dir / "fixture.minisig"))
        << (prehashed ? "prehashed" : "legacy");
  }
}

}  // namespace
}  // namespace obryn
