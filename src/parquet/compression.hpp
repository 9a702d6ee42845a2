// Page compression: Snappy and none.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"
#include "parquet/metadata.hpp"

namespace vyk::parquet {

// Appends `bytes` compressed with `codec` (Snappy or Uncompressed) to `out`.
void compress(Codec codec, std::string_view bytes, std::string& out);

// The page bytes of `uncompressed_size` bytes that `compressed` holds:
// `compressed` itself when uncompressed, else decompressed into `buffer`
// (whose memory is reused). Fails (Parquet) for another codec, naming it,
// and for damaged data; the size is checked against what the compressed
// bytes can hold before any allocation.
Result<std::string_view> decompress(int32_t codec, std::string_view compressed, size_t uncompressed_size,
                                    std::string& buffer);

}  // namespace vyk::parquet
