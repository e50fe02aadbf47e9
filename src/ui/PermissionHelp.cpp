#include "ui/PermissionHelp.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace clatterly {

namespace {

bool isShellSafe(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '@';
}

std::string shellQuoted(std::string_view text) {
    bool safe = !text.empty() && text.front() != '-';
    for (char c : text) {
        safe = safe && isShellSafe(c);
    }
    if (safe) {
        return std::string(text);
    }
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

}  // namespace

std::string PermissionHelp::grantAccessCommand(std::string_view userName) {
    // usermod would read a name starting with "-" as an option; "--" ends the options.
    const std::string user = shellQuoted(userName);
    const bool needsEndOfOptions = !userName.empty() && userName.front() == '-';
    return std::string("sudo usermod -aG input ") + (needsEndOfOptions ? "-- " : "") + user;
}

std::string PermissionHelp::currentUserName() {
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_name != nullptr) {
        return entry->pw_name;
    }
    if (const char* user = std::getenv("USER"); user != nullptr && user[0] != '\0') {
        return user;
    }
    return "$USER";
}

std::string PermissionHelp::permissionsDocsURL(std::string_view baseURL, std::string_view version) {
    return std::string(baseURL) + "/docs/" + std::string(version) + "/getting-started/permissions";
}

bool PermissionHelp::isOpenableWebURL(std::string_view url) {
    std::string_view rest;
    if (url.starts_with("https://")) {
        rest = url.substr(8);
    } else if (url.starts_with("http://")) {
        rest = url.substr(7);
    } else {
        return false;
    }
    if (rest.empty() || rest.front() == '/') {
        return false;
    }
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace clatterly
