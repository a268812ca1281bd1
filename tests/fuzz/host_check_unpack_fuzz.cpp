// Unpacking the gateway's host-check script: any bytes unpack or are
// refused, within the limit; UTF-8 fed in pieces converts as it does
// whole; a text packed with gzip here unpacks to that text in UTF-16LE,
// whatever size the reads.
//
// Input: byte 0 the read size, byte 1 whether the rest is packed here
// first, the rest the stream (or the text).
#include <sys/mman.h>
#include <unistd.h>
#include <zlib.h>

#include <string>

#include "Brindleway/hostcheck/host_check_unpack.h"
#include "fuzz_common.h"
#include "platform/unique_fd.h"

namespace {

std::string Gzip(const std::string& text) {
  z_stream z{};
  FUZZ_CHECK(deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK);
  std::string out(deflateBound(&z, text.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  FUZZ_CHECK(deflate(&z, Z_FINISH) == Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

std::optional<std::string> Unpack(const std::string& stream, size_t chunk, size_t limit) {
  platform::UniqueFd fd(::memfd_create("script", 0));
  FUZZ_CHECK(fd.valid());
  FUZZ_CHECK(::write(fd.get(), stream.data(), stream.size()) == static_cast<ssize_t>(stream.size()));
  FUZZ_CHECK(::lseek(fd.get(), 0, SEEK_SET) == 0);
  return brindleway::UnpackScript(fd.get(), chunk, limit);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vqfuzz::Input in(data, size);
  const size_t chunk = 1 + in.U8() % 64;
  const bool packHere = in.Bool();
  const std::string rest = in.Rest();
  constexpr size_t kLimit = 1 << 20;

  // The decoder in pieces and whole.
  brindleway::Utf8ChunkDecoder whole;
  const std::string wide = whole.Feed(rest) + whole.Finish();
  brindleway::Utf8ChunkDecoder pieces;
  std::string fed;
  for (size_t i = 0; i < rest.size(); i += chunk) fed += pieces.Feed(std::string_view(rest).substr(i, chunk));
  fed += pieces.Finish();
  FUZZ_CHECK(fed == wide && wide.size() % 2 == 0);

  if (!packHere) {
    const std::optional<std::string> text = Unpack(rest, chunk, kLimit);
    if (text) FUZZ_CHECK(!text->empty() && text->size() <= 2 * kLimit && text->size() % 2 == 0);
    return 0;
  }
  const std::optional<std::string> text = Unpack(Gzip(rest), chunk, kLimit);
  if (rest.empty()) {
    FUZZ_CHECK(!text || text->empty());
  } else {
    FUZZ_CHECK(text && *text == wide);
  }
  // One byte past the limit (of unpacked bytes) is refused.
  if (!rest.empty()) FUZZ_CHECK(!Unpack(Gzip(rest), chunk, rest.size() - 1));
  return 0;
}
