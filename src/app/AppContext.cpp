#include "app/AppContext.h"

namespace clatterly {

AppContext::AppContext() = default;

AppContext::~AppContext() = default;

}  // namespace clatterly
