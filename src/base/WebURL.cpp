/*
 * Each check is a plain prefix and byte test on the text as given, with no parsing or normalising,
 * and the two narrower rules build on isWebURL.
 */
#include "base/WebURL.h"

namespace clatterly {

namespace {

constexpr std::string_view kHttps = "https://";
constexpr std::string_view kHttp = "http://";

}  // namespace

bool isWebURL(std::string_view url) {
    std::string_view rest;
    if (url.starts_with(kHttps)) {
        rest = url.substr(kHttps.size());
    } else if (url.starts_with(kHttp)) {
        rest = url.substr(kHttp.size());
    } else {
        return false;
    }
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') {
        return false;
    }
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

bool isHttpsURL(std::string_view url) {
    return isWebURL(url) && url.starts_with(kHttps);
}

bool isWebURLAllowedFrom(std::string_view url, std::string_view origin) {
    return isHttpsURL(origin) ? isHttpsURL(url) : isWebURL(url);
}

}  // namespace clatterly
