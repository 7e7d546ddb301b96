// Minisign public keys and signatures: decoding and verification on libsodium.
//
// A public key is the two-line key file (comment line, then Base64 of "Ed" + 8-byte key id +
// 32-byte Ed25519 key), accepted as that text, as the Base64 encoding of that text (the form the
// configuration stores) or as the bare key line. A signature file has four lines: an untrusted
// comment, Base64 of the algorithm ("Ed" plain, "ED" over the BLAKE2b-512 digest of the data) + key
// id + Ed25519 signature, the trusted comment, and Base64 of the global signature over the
// signature and the trusted comment. Malformed input of any kind gives one of the error texts
// below; nothing here throws or crashes.
//
// Threading: every function is pure; a Verifier belongs to one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vantoro::minisign {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kOtherKey =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

enum class Algorithm {
  kPlain,      // "Ed": Ed25519 over the data itself
  kPrehashed,  // "ED": Ed25519 over the BLAKE2b-512 digest of the data
};

struct Signature {
  Algorithm algorithm = Algorithm::kPrehashed;
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string untrusted_comment;  // text after "untrusted comment: "
  std::string trusted_comment;    // text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

/// Decodes a public key given as the key file text, its Base64 encoding, or the bare key line.
/// A key whose algorithm is not "Ed" gives kUnexpectedAlgorithm; anything else malformed
/// kInvalidEncoding.
Result<PublicKey> decode_public_key(std::string_view text);

/// Decodes the text of a signature file. An algorithm other than "Ed" and "ED" gives
/// kUnsupportedAlgorithm; anything else malformed kInvalidEncoding.
Result<Signature> decode_signature(std::string_view text);

/// Incremental verification, so that a large file need not be handed over in one piece: the data
/// is hashed as it arrives for both algorithms (BLAKE2b-512 for the prehashed one, Ed25519's own
/// SHA-512 for the plain one), and nothing of it is kept.
class Verifier {
 public:
  /// Fails with kOtherKey when the signature's key id is not the key's.
  static Result<Verifier> start(const PublicKey& key, const Signature& signature);

  Verifier(Verifier&&) noexcept;
  Verifier& operator=(Verifier&&) noexcept;
  ~Verifier();

  void update(std::string_view chunk);
  /// The signature being checked.
  const Signature& signature() const;
  /// Checks the data signature, then the global signature; kVerificationFailed when either fails.
  /// Call once.
  Result<void> finish();

 private:
  struct State;
  explicit Verifier(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// Verifies `data` in one call (key id, data signature, global signature).
Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data);

/// Strict standard-alphabet Base64 with "=" padding; nothing for any other input.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace vantoro::minisign
