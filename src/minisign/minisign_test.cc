/*
 * Checks key and signature decoding, verification and Base64, both on real minisign-format text
 * and against libsodium's own one-call verification. A shared fixture makes two key pairs and a
 * data file once; its tests sign that file, decode the resulting text and pass it to the verifier
 * whole or in chunks. The plain algorithm's test makes its own keys in memory and needs no
 * fixture. Several malformed inputs are good text with one part damaged, so that the refusal can
 * be traced to that part.
 */
#include "minisign/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstring>
#include <vector>

#include <cstdlib>
#include <filesystem>

#include "tests/support/minisign_cli.h"

namespace vantoro::minisign {
namespace {

namespace fs = std::filesystem;
using testing::KeyPair;
using testing::read_text;
using testing::write_text;

// The key pairs and the data file serve the whole suite, so a test must treat them as read-only: a
// change would leak into the tests that run after it.
class MinisignTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/vantoro-minisign-XXXXXX";
    // mkdtemp writes the unique name over the X's, so the template has to be a writable array.
    dir_ = new fs::path(mkdtemp(tmpl));
    key_ = new KeyPair(KeyPair::make(*dir_, "main"));
    other_ = new KeyPair(KeyPair::make(*dir_, "other"));
    data_ = *dir_ / "package.tar.gz";
    std::string bytes;
    // The pattern starts 0, 138, 25 and repeats after 251 bytes. As 16384 is no multiple of 251,
    // successive chunks differ, and hashing them out of order would be noticed. The largest
    // product, 199999 * 7919 = 1583792081, still fits a 32-bit int; a much longer file would
    // overflow it.
    for (int i = 0; i < 200000; ++i) bytes.push_back(static_cast<char>(i * 7919 % 251));
    write_text(data_, bytes);
  }
  static void TearDownTestSuite() {
    fs::remove_all(*dir_);
    delete dir_;
    delete key_;
    delete other_;
  }

  static PublicKey main_key() { return decode_public_key(key_->public_text()).value(); }

  static inline fs::path* dir_ = nullptr;
  static inline KeyPair* key_ = nullptr;
  static inline KeyPair* other_ = nullptr;
  static inline fs::path data_;
};

TEST_F(MinisignTest, PublicKeyFormsAllDecodeToTheSameKey) {
  const std::string file = key_->public_text();
  // The key line holds 2 + 8 + 32 = 42 bytes, which Base64 turns into 42 / 3 * 4 = 56 characters
  // without padding.
  const std::string line = file.substr(file.find('\n') + 1, 56);
  const std::string b64 = base64_encode(file);
  // minisign writes the key id in the comment without leading zeros, so the file (and its Base64)
  // is a few characters shorter for some keys: the form is checked by its content, not its length.
  ASSERT_EQ(base64_decode(b64), file);
  const std::string short_id = base64_encode("untrusted comment: minisign public key 7C1\n" + line + "\n");
  // The forms take different routes: text with an inner line feed is read as a key file, 42
  // decoded bytes as a bare key line, and any other decoded length as the text of a key file. The
  // padded form needs the white space trimmed first, because the Base64 decoder refuses it.
  for (const std::string& form : {file, b64, line, "  " + b64 + "\n", short_id}) {
    auto key = decode_public_key(form);
    ASSERT_TRUE(key.ok()) << form << ": " << key.error();
    EXPECT_EQ(key->key, main_key().key);
    EXPECT_EQ(key->key_id, main_key().key_id);
  }
}

TEST_F(MinisignTest, RealSignaturesOfBothAlgorithmsVerifyWholeAndInChunks) {
  const std::string data = read_text(data_);
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "plain" : "prehashed");
    const std::string text = key_->sign(data_, "timestamp:1\tversion:2.0.1", legacy,
                                        *dir_ / (legacy ? "l.minisig" : "p.minisig"));
    auto sig = decode_signature(text);
    ASSERT_TRUE(sig.ok()) << sig.error();
    EXPECT_EQ(sig->algorithm, legacy ? Algorithm::kPlain : Algorithm::kPrehashed);
    EXPECT_EQ(sig->trusted_comment, "timestamp:1\tversion:2.0.1");
    EXPECT_TRUE(verify(main_key(), *sig, data).ok());

    auto v = Verifier::start(main_key(), *sig);
    ASSERT_TRUE(v.ok());
    // 200000 bytes make twelve full chunks and a last one of 3392, which substr cuts short by
    // itself.
    for (size_t at = 0; at < data.size(); at += 16384) v->update(std::string_view(data).substr(at, 16384));
    EXPECT_TRUE(v->finish().ok());
  }
}

TEST_F(MinisignTest, TamperingIsRejectedWithTheVerifierTexts) {
  const std::string data = read_text(data_);
  const std::string text = key_->sign(data_, "version:2.0.1");
  auto sig = decode_signature(text).value();

  std::string flipped = data;
  flipped[flipped.size() / 2] ^= 1;
  EXPECT_EQ(verify(main_key(), sig, flipped).error(), kVerificationFailed);
  // Dropping the first byte changes both the length and the position of everything after it.
  EXPECT_EQ(verify(main_key(), sig, data.substr(1)).error(), kVerificationFailed);

  // The data signature still holds here, so only the global signature can catch the altered
  // comment.
  Signature comment_changed = sig;
  comment_changed.trusted_comment = "version:9.9.9";
  EXPECT_EQ(verify(main_key(), comment_changed, data).error(), kVerificationFailed);

  const auto other = decode_public_key(other_->public_text()).value();
  // Differing key ids are refused in start, before any data is hashed, hence the separate error
  // text.
  EXPECT_EQ(verify(other, sig, data).error(), kOtherKey);

  // Same key id, different key: the signature itself must fail.
  PublicKey impostor = other;
  impostor.key_id = sig.key_id;
  EXPECT_EQ(verify(impostor, sig, data).error(), kVerificationFailed);
}

// The plain algorithm is checked piece by piece from Ed25519's parts; on every input, honest or
// forged, it must decide as libsodium's one-call verification does.
TEST(PlainAlgorithm, AgreesWithLibsodiumOnHonestAndForgedSignatures) {
  // This test calls libsodium directly before the verifier has had a chance to initialise it. A
  // repeated sodium_init returns 1, which also counts as success.
  ASSERT_GE(sodium_init(), 0);
  // Little-endian L, the order of the base point.
  const unsigned char order[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                   0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                   0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  int accepted = 0, refused = 0;
  for (int round = 0; round < 40; ++round) {
    unsigned char pk[32], sk[64];
    crypto_sign_keypair(pk, sk);
    // Lengths grow from 0 in round 0 through 37 and 148 to 56277 in round 39, so the empty message
    // is covered too.
    std::string message(static_cast<size_t>(round * round * 37), '\0');
    randombytes_buf(message.data(), message.size());
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), sk);

    // The key id stays all zero, as does the one in each signature below, so start accepts the
    // pair and the decision falls to finish.
    PublicKey key;
    std::memcpy(key.key.data(), pk, 32);
    struct Variant {
      std::string message;
      std::array<uint8_t, 64> sig;
      std::array<uint8_t, 32> pk;
    };
    std::vector<Variant> variants;
    Variant honest{message, {}, key.key};
    std::memcpy(honest.sig.data(), sig, 64);
    variants.push_back(honest);
    Variant v = honest;
    if (!message.empty()) {
      v.message[randombytes_uniform(static_cast<uint32_t>(message.size()))] ^= 0x40;
      variants.push_back(v);
    }
    v = honest;
    v.message += 'x';
    variants.push_back(v);
    v = honest;
    v.sig[randombytes_uniform(32)] ^= static_cast<uint8_t>(1u << randombytes_uniform(8));  // R
    variants.push_back(v);
    v = honest;
    v.sig[32 + randombytes_uniform(32)] ^= static_cast<uint8_t>(1u << randombytes_uniform(8));  // S
    variants.push_back(v);
    v = honest;  // S + L: the same point arithmetic, but not canonical
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
      // Adds L byte by byte from the least significant end: a sum of 0x1ed stores 0xed and carries
      // 1. With S below L the total stays below 2L, so it fits the 32 bytes and no carry is lost.
      const unsigned sum = v.sig[32 + i] + order[i] + carry;
      v.sig[32 + i] = static_cast<uint8_t>(sum);
      carry = sum >> 8;
    }
    variants.push_back(v);
    v = honest;  // R the neutral point
    v.sig.fill(0);
    v.sig[0] = 1;
    std::memcpy(v.sig.data() + 32, honest.sig.data() + 32, 32);
    variants.push_back(v);
    v = honest;  // a key of small order
    v.pk.fill(0);
    v.pk[0] = 1;
    variants.push_back(v);

    for (const auto& variant : variants) {
      // libsodium's verdict on the same bytes is the reference, so no variant needs a hand-written
      // expectation.
      const bool expected =
          crypto_sign_verify_detached(variant.sig.data(),
                                      reinterpret_cast<const unsigned char*>(variant.message.data()),
                                      variant.message.size(), variant.pk.data()) == 0;
      Signature signature;
      signature.algorithm = Algorithm::kPlain;
      std::memcpy(signature.signature.data(), variant.sig.data(), 64);
      signature.trusted_comment = "version:2.0.1";
      // The global signature is made afresh over each variant's altered signature bytes. Without
      // that, an altered R or S would also break the global check and hide a wrong decision on the
      // data signature.
      std::string global(reinterpret_cast<const char*>(variant.sig.data()), 64);
      global += signature.trusted_comment;
      crypto_sign_detached(signature.global_signature.data(), nullptr,
                           reinterpret_cast<const unsigned char*>(global.data()), global.size(), sk);
      PublicKey variant_key = key;
      variant_key.key = variant.pk;
      auto verifier = Verifier::start(variant_key, signature);
      ASSERT_TRUE(verifier.ok());
      // Uneven pieces, so that no piece boundary is special.
      const size_t piece = 1 + randombytes_uniform(5000);
      // An empty message never enters the loop, so finish must also work without a single update.
      for (size_t at = 0; at < variant.message.size(); at += piece)
        verifier->update(std::string_view(variant.message).substr(at, piece));
      const auto result = verifier->finish();
      EXPECT_EQ(result.ok(), expected) << "round " << round;
      if (!result.ok()) {
        EXPECT_EQ(result.error(), kVerificationFailed);
      }
      (expected ? accepted : refused)++;
    }
  }
  EXPECT_EQ(accepted, 40);  // the honest signature of every round, nothing else
  // Round 0 has no byte to flip and gives 6 forgeries, the other 39 rounds give 7 each: 279 in
  // all, well above this floor of 200.
  EXPECT_GT(refused, 40 * 5);
}

TEST_F(MinisignTest, MalformedInputGivesTheDecodingTexts) {
  const std::string good = key_->sign(data_, "x");
  const std::string pub = key_->public_text();
  // Counts lines from 0 and leaves the line feed in place, so the number of lines stays the same
  // and the damage is confined to one line.
  auto replace_line = [](std::string text, int index, const std::string& with) {
    size_t start = 0;
    for (int i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    const size_t end = text.find('\n', start);
    return text.replace(start, end - start, with);
  };
  auto with_algorithm = [&](std::string_view alg) {
    // The signature line's 74 bytes take 100 Base64 characters, padding included. Swapping two
    // bytes for two keeps the length at 74, so decoding gets past the size check to the algorithm
    // check.
    std::string raw = *base64_decode(good.substr(good.find('\n') + 1, 100));
    raw.replace(0, 2, alg);
    return replace_line(good, 1, base64_encode(raw));
  };

  struct Case {
    std::string name, text, error;
  };
  // The three-line case searches back from before the final line feed, which cuts off the whole
  // global signature line. The junk case needs its explicit length of 6 because it starts with a
  // NUL; it splits into four lines and so fails on the prefix, not on the count.
  const std::vector<Case> signatures = {
      {"empty", "", std::string(kInvalidEncoding)},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2)), std::string(kInvalidEncoding)},
      {"five lines", good + "extra\n", std::string(kInvalidEncoding)},
      {"no comment prefix", replace_line(good, 0, "comment"), std::string(kInvalidEncoding)},
      {"no trusted prefix", replace_line(good, 2, "trusted: x"), std::string(kInvalidEncoding)},
      {"bad base64", replace_line(good, 1, "!!!!"), std::string(kInvalidEncoding)},
      {"short signature", replace_line(good, 1, base64_encode("EDabcdefgh")), std::string(kInvalidEncoding)},
      {"short global", replace_line(good, 3, base64_encode("xyz")), std::string(kInvalidEncoding)},
      {"unknown algorithm", with_algorithm("Ex"), std::string(kUnsupportedAlgorithm)},
      {"binary junk", std::string("\0\xff\n\n\n\n", 6), std::string(kInvalidEncoding)},
  };
  for (const auto& c : signatures) {
    auto r = decode_signature(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }

  std::string key_raw = *base64_decode(pub.substr(pub.find('\n') + 1, 56));
  std::string other_alg = key_raw;
  other_alg.replace(0, 2, "EX");
  // Only the changed algorithm keeps the 42 bytes that lead to the algorithm check. The 41-byte
  // key and the junk decode as Base64 but are then read as key file text, where the comment line
  // is lacking.
  const std::vector<Case> keys = {
      {"empty", "", std::string(kInvalidEncoding)},
      {"not base64", "not a key", std::string(kInvalidEncoding)},
      {"base64 of junk", base64_encode("hello world"), std::string(kInvalidEncoding)},
      {"truncated file", pub.substr(0, 80), std::string(kInvalidEncoding)},
      {"algorithm", base64_encode(other_alg), std::string(kUnexpectedAlgorithm)},
      {"short key", base64_encode(key_raw.substr(0, 41)), std::string(kInvalidEncoding)},
  };
  for (const auto& c : keys) {
    auto r = decode_public_key(c.text);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(Base64, StrictPaddedStandardAlphabet) {
  EXPECT_EQ(base64_decode("aGk="), "hi");
  EXPECT_EQ(base64_encode("hi"), "aGk=");
  // In order: missing padding, a trailing line feed, a character of the URL-safe alphabet, padding
  // in the middle and a leading space.
  for (const char* bad : {"aGk", "aGk=\n", "a-k=", "aG=k", " aGk="}) {
    EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace vantoro::minisign
