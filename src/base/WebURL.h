#pragma once

#include <string_view>

namespace clatterly {

// The one rule for every address Clatterly opens or fetches (links, the catalogue, its
// downloads and their redirects): "http://" or "https://" (lower case), a host, and no
// spaces or control characters. Everything else (file:, data:, a bare path) is refused.
bool isWebURL(std::string_view url);

// An http(s) address whose scheme is https.
bool isHttpsURL(std::string_view url);

// Whether `url` may be fetched for something that came from `origin`: a web address, and
// https when the origin was https, so a catalogue served securely never leads to a
// download in the clear.
bool isWebURLAllowedFrom(std::string_view url, std::string_view origin);

}  // namespace clatterly
