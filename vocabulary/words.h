// The words of the vocabulary that only the tool's own output uses, beside the public ones
// (<lomvik/inf/words.h>): UTF-8 sequences, and text as a JSON string.
#pragma once

#include <lomvik/inf/words.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace lomvik {

// The length of the UTF-8 sequence at the start of bytes, or 0 when it is not one: overlong
// forms, surrogates and values beyond U+10FFFF are not UTF-8.
std::size_t utf8_length(std::string_view bytes);

// The text as a JSON string, quotes included. Bytes that are not UTF-8 become the escapes
// \udc80 to \udcff (the byte plus 0xdc00), from which the name's bytes come back whole, for
// example with Python's json.loads(line)["name"].encode("utf-8", "surrogateescape").
std::string json_string(std::string_view text);

}  // namespace lomvik
