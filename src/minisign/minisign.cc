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
  crypto_generichash_state hash;
  std::string message;  // plain algorithm only
};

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
    crypto_generichash_init(&state->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
  }
  return Verifier(std::move(state));
}

void Verifier::update(std::string_view chunk) {
  if (state_->signature.algorithm == Algorithm::kPrehashed) {
    crypto_generichash_update(&state_->hash, reinterpret_cast<const unsigned char*>(chunk.data()),
                              chunk.size());
  } else {
    state_->message.append(chunk);
  }
}

Result<void> Verifier::finish() {
  const State& s = *state_;
  const unsigned char* pk = s.key.key.data();
  int rc;
  if (s.signature.algorithm == Algorithm::kPrehashed) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&state_->hash, digest, sizeof digest);
    rc = crypto_sign_verify_detached(s.signature.signature.data(), digest, sizeof digest, pk);
  } else {
    rc = crypto_sign_verify_detached(s.signature.signature.data(),
                                     reinterpret_cast<const unsigned char*>(s.message.data()),
                                     s.message.size(), pk);
  }
  if (rc != 0) return error(kVerificationFailed);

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
