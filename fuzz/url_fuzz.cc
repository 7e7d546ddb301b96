// libFuzzer target for the URL parser and the form encoding.
//
// Any input must parse or fail cleanly, with and without a base; a parsed URL's serialisation
// must parse back to the same serialisation (which the navigation guard lets through); decoded form pairs must survive encoding again;
// domain to ASCII must give a result that converts to itself, and NFC must be stable.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "url/form_urlencoded.h"
#include "url/idna.h"
#include "url/url.h"

namespace {

using vantoro::url::Url;

[[noreturn]] void die(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(a.size()),
               a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

void check(std::string_view input, const Url* base) {
  auto url = Url::parse(input, base);
  if (Url::can_parse(input, base) != url.ok()) die("can_parse disagrees with parse", input, "");
  if (!url.ok()) return;
  const std::string href = url->href();
  auto again = Url::parse(href);
  if (!again.ok()) die("serialisation does not parse", href, again.error());
  if (again->href() != href) die("serialisation changes on a second parse", href, again->href());
  // The navigation guard lets every URL through that is written as the parser writes it.
  if (!vantoro::url::reads_as_written(*url, href)) die("guard refuses the parser's own form", href, "");
  (void)url->origin();
}

const Url& base_url(int i) {
  static const Url bases[] = {
      Url::parse("http://user:pw@example.com:8080/a/b/c?q=1#f").value(),
      Url::parse("file:///C:/dir/file").value(),
      Url::parse("sc://host/a/b").value(),
      Url::parse("data:text/plain,x").value(),
  };
  return bases[i];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(input, nullptr);
  for (int i = 0; i < 4; ++i) check(input, &base_url(i));

  if (const auto ascii = vantoro::url::uts46_to_ascii(input)) {
    const auto again = vantoro::url::uts46_to_ascii(*ascii);
    if (again != ascii) die("domain to ASCII changes its own result", *ascii, again.value_or("(error)"));
  }
  std::u32string text;
  for (size_t i = 0; i + 2 < size && text.size() < 64; i += 3) {
    text += static_cast<char32_t>((data[i] << 16 | data[i + 1] << 8 | data[i + 2]) % 0x110000);
  }
  const std::u32string once = vantoro::url::nfc(text);
  if (vantoro::url::nfc(once) != once) die("NFC is not stable", input, "");

  const auto pairs = vantoro::url::form_decode(input);
  const std::string encoded = vantoro::url::form_encode(pairs);
  if (vantoro::url::form_decode(encoded) != pairs) die("form pairs change", input, encoded);
  return 0;
}
