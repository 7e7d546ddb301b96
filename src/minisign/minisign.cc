#include "minisign/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace vantoro::minisign {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

Error error(std::string_view text) { return fail(std::string(text)); }

// Splits at "\n", dropping one "\r" before each line feed; a final line feed ends the last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

Result<PublicKey> decode_key_line(std::string_view line) {
  const auto raw = base64_decode(line);
  if (!raw || raw->size() != 42) return error(kInvalidEncoding);
  if (raw->compare(0, 2, "Ed") != 0) return error(kUnexpectedAlgorithm);
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<PublicKey> decode_key_file(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 2 || !starts_with(lines[0], "untrusted comment:")) {
    return error(kInvalidEncoding);
  }
  return decode_key_line(lines[1]);
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  if (!sodium_ready()) return {};
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

Result<PublicKey> decode_public_key(std::string_view text) {
  // Surrounding white space is never part of a key.
  while (!text.empty() && std::strchr(" \t\r\n", text.front())) text.remove_prefix(1);
  while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);
  if (text.find('\n') != std::string_view::npos) return decode_key_file(text);
  const auto raw = base64_decode(text);
  if (!raw) return error(kInvalidEncoding);
  if (raw->size() == 42) return decode_key_line(text);
  return decode_key_file(*raw);
}

Result<Signature> decode_signature(std::string_view text) {
  const auto lines = split_lines(text);
  if (lines.size() != 4 || !starts_with(lines[0], kUntrustedPrefix) ||
      !starts_with(lines[2], kTrustedPrefix)) {
    return error(kInvalidEncoding);
  }
  Signature sig;
  sig.untrusted_comment = std::string(lines[0].substr(kUntrustedPrefix.size()));
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));

  const auto raw = base64_decode(lines[1]);
  if (!raw || raw->size() != 74) return error(kInvalidEncoding);
  if (raw->compare(0, 2, "Ed") == 0) {
    sig.algorithm = Algorithm::kPlain;
  } else if (raw->compare(0, 2, "ED") == 0) {
    sig.algorithm = Algorithm::kPrehashed;
  } else {
    return error(kUnsupportedAlgorithm);
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);

  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return error(kInvalidEncoding);
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

struct Verifier::State {
  PublicKey key;
  Signature signature;
  crypto_generichash_state blake;  // prehashed: the BLAKE2b-512 of the data
  crypto_hash_sha512_state sha;    // plain: SHA-512 over R, the key and the data
};

namespace {

// Ed25519 over a message that arrives in pieces. libsodium's one-call verification needs the
// whole message at once, so the plain algorithm is checked from its parts instead: h =
// SHA-512(R || A || M) reduced mod L, and the signature holds when [S]B - [h]A encodes to R.
// An S that is not below L is refused, as libsodium refuses it; a key that is not a proper point
// of the main subgroup makes the scalar multiplication fail, and an R that is not one can never
// equal the computed point.
bool plain_signature_holds(const unsigned char sig[64], const unsigned char pk[32],
                           crypto_hash_sha512_state& sha) {
  const unsigned char* r = sig;
  const unsigned char* s = sig + 32;
  // S < L exactly when reducing S leaves it unchanged.
  unsigned char wide[64] = {0};
  std::memcpy(wide, s, 32);
  unsigned char reduced[32];
  crypto_core_ed25519_scalar_reduce(reduced, wide);
  if (std::memcmp(reduced, s, 32) != 0) return false;

  unsigned char digest[64];
  crypto_hash_sha512_final(&sha, digest);
  unsigned char h[32];
  crypto_core_ed25519_scalar_reduce(h, digest);
  unsigned char sb[32], ha[32], check[32];
  // Either product being the neutral point (S or h zero) is never an honest signature.
  if (crypto_scalarmult_ed25519_base_noclamp(sb, s) != 0) return false;
  if (crypto_scalarmult_ed25519_noclamp(ha, h, pk) != 0) return false;
  if (crypto_core_ed25519_sub(check, sb, ha) != 0) return false;
  return crypto_verify_32(check, r) == 0;
}

}  // namespace

Verifier::Verifier(std::unique_ptr<State> state) : state_(std::move(state)) {}
Verifier::Verifier(Verifier&&) noexcept = default;
Verifier& Verifier::operator=(Verifier&&) noexcept = default;
Verifier::~Verifier() = default;

Result<Verifier> Verifier::start(const PublicKey& key, const Signature& signature) {
  if (!sodium_ready()) return error(kVerificationFailed);
  if (key.key_id != signature.key_id) return error(kOtherKey);
  auto state = std::make_unique<State>();
  state->key = key;
  state->signature = signature;
  if (signature.algorithm == Algorithm::kPrehashed) {
    crypto_generichash_init(&state->blake, nullptr, 0, crypto_generichash_BYTES_MAX);
  } else {
    crypto_hash_sha512_init(&state->sha);
    crypto_hash_sha512_update(&state->sha, state->signature.signature.data(), 32);
    crypto_hash_sha512_update(&state->sha, state->key.key.data(), 32);
  }
  return Verifier(std::move(state));
}

const Signature& Verifier::signature() const { return state_->signature; }

void Verifier::update(std::string_view chunk) {
  const auto* data = reinterpret_cast<const unsigned char*>(chunk.data());
  if (state_->signature.algorithm == Algorithm::kPrehashed) {
    crypto_generichash_update(&state_->blake, data, chunk.size());
  } else {
    crypto_hash_sha512_update(&state_->sha, data, chunk.size());
  }
}

Result<void> Verifier::finish() {
  State& s = *state_;
  const unsigned char* pk = s.key.key.data();
  bool holds;
  if (s.signature.algorithm == Algorithm::kPrehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&s.blake, digest, sizeof digest);
    holds = crypto_sign_verify_detached(s.signature.signature.data(), digest, sizeof digest, pk) == 0;
  } else {
    holds = plain_signature_holds(s.signature.signature.data(), pk, s.sha);
  }
  if (!holds) return error(kVerificationFailed);

  // The global signature binds the trusted comment to the data signature.
  std::string global(reinterpret_cast<const char*>(s.signature.signature.data()), 64);
  global += s.signature.trusted_comment;
  if (crypto_sign_verify_detached(s.signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), pk) != 0) {
    return error(kVerificationFailed);
  }
  return ok();
}

Result<void> verify(const PublicKey& key, const Signature& signature, std::string_view data) {
  auto verifier = Verifier::start(key, signature);
  if (!verifier.ok()) return fail(verifier.error());
  verifier->update(data);
  return verifier->finish();
}

}  // namespace vantoro::minisign
