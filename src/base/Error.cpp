/*
 * Builds Error values from errno numbers and standard error codes, and renders an Error as text
 * for a log line.
 */
#include "base/Error.h"

namespace clatterly {

std::string Error::describe() const {
    return message + " (" + domain + " " + std::to_string(code) + ")";
}

Error systemError(int errnoValue, const std::string& context) {
    // The standard category's text is strerror's, without its shared buffer.
    std::string text = std::generic_category().message(errnoValue);
    return {systemErrorDomain, errnoValue, context.empty() ? text : context + ": " + text};
}

Error systemError(const std::error_code& code, const std::string& context) {
    const std::error_category& category = code.category();
    // On Linux both categories carry errno numbers, so ENOENT from either one gives domain "errno"
    // and code 2.
    const bool isErrno = category == std::generic_category() || category == std::system_category();
    std::string text = code.message();
    return {isErrno ? systemErrorDomain : category.name(), code.value(),
            context.empty() ? text : context + ": " + text};
}

}  // namespace clatterly
