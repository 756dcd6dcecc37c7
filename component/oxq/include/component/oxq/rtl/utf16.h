#pragma once
// Code points and UTF-16 under the runtime's names: the project's one codec (platform/unicode.h).

#include <platform/unicode.h>

namespace oxq::text::detail {

using zd::unicode::DecodeUtf16;
using zd::unicode::EncodeUtf16;
using zd::unicode::Utf16Length;

}  // namespace oxq::text::detail
