#pragma once

#include "base/Result.h"

namespace clatterly::test {

// The code of a failed result, 0 for a success: lets a test check which failure a back end
// reports, in its own domain's numbers.
template <class T>
int statusCode(const Result<T>& result) {
    return result ? 0 : result.error().code;
}

}  // namespace clatterly::test
