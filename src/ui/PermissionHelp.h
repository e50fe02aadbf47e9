#pragma once

#include "ui/AppLanguage.h"

#include <string>
#include <string_view>

namespace clatterly {

// What the menu's missing-permission entries show and open. Without access to the input
// devices (evdev), a user joins the "input" group and logs in again.
struct PermissionHelp {
    // "sudo usermod -aG input <user>"; a user name that a shell would split or expand is
    // quoted, so the copied command always names exactly this user.
    static std::string grantAccessCommand(std::string_view userName);

    // The login name of the user running this process; "$USER" when it cannot be found.
    static std::string currentUserName();

    // base + "/docs/" + version + "/getting-started/permissions".
    static std::string permissionsDocsURL(std::string_view baseURL, std::string_view version);
};

}  // namespace clatterly

namespace clatterly {

// The texts of the Grant Access dialog, in the interface language.
struct GrantAccessTexts {
    std::string_view explanation;
    std::string_view copy;
    std::string_view copied;
    std::string_view close;
};
const GrantAccessTexts& grantAccessTexts(AppLanguage language);

}  // namespace clatterly
