// The updater's command line and the list URL in it: a line that parses
// keeps its PIN within bounds; the URL's split and its credentials decode
// or are refused without a fault, and a decoded one encodes back to the
// same text; hiding the credentials writes only inside the argument
// strings and leaves the URL's user information masked.
//
// Input: the words, separated by zero bytes.
#include "fuzz_args.h"
#include "support/url_credential.h"
#include "updater/command_line.h"
#include "updater/constants.h"
#include "updater/list_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqfuzz::Input in(data, size);
  vqfuzz::Args args("Thimbleset", in, 8);
  std::vector<std::string> words(args.Words().begin() + 1, args.Words().end());
  const std::optional<thimbleset::CommandLine> line = thimbleset::ParseCommandLine(words);
  if (line) FUZZ_CHECK(line->pin.size() <= thimbleset::kMaxPinBytes);

  const std::string url = words.empty() ? std::string() : words[std::min<size_t>(1, words.size() - 1)];
  if (const std::optional<thimbleset::ListUrl> list = thimbleset::SplitListUrl(url)) {
    for (const std::string* written : {&list->user, &list->password}) {
      const std::optional<std::string> text = DecodeUrlCredential(*written);
      if (!text) continue;
      FUZZ_CHECK(text->size() <= URL_CREDENTIAL_MAX_BYTES * 3 / 2);
      FUZZ_CHECK(DecodeUrlCredential(EncodeUrlCredential(*text)) == text);
    }
  }

  thimbleset::HideCredentialArguments(args.argc(), args.argv());
  if (args.argc() > 2) {
    const auto [begin, end] = thimbleset::UserInfoSpan(args.Words()[2]);
    for (size_t i = begin; i < end; ++i) FUZZ_CHECK(args.argv()[2][i] == '*');
  }
  return 0;
}
