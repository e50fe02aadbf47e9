/*
 * Returns the base URL from a non-empty environment variable, or else the compiled-in one, with
 * every trailing slash cut off.
 */
#include "base/ProductSite.h"

#include <cstdlib>

#ifndef CLATTERLY_SITE_URL
#error "CLATTERLY_SITE_URL must name the product site"
#endif

namespace clatterly {

std::string productSiteBaseURL() {
    const char* override = std::getenv("CLATTERLY_SITE_URL");
    std::string url = (override != nullptr && override[0] != '\0') ? override : CLATTERLY_SITE_URL;
    while (url.ends_with('/')) {
        url.pop_back();
    }
    return url;
}

}  // namespace clatterly
