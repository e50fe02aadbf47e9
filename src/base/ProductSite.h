#pragma once

#include <string>

namespace clatterly {

// The product web site that serves the soundpack catalogue, the documentation, the release
// notes and the support page. Its base URL is chosen when the program is built; the
// environment variable CLATTERLY_SITE_URL replaces it for tests and mirrors. No trailing "/".
std::string productSiteBaseURL();

}  // namespace clatterly
