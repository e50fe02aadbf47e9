/*
 * Cuts the name to 15 bytes, because Linux allows 16 with the terminating null.
 */
#include "base/ThreadName.h"

#include <pthread.h>

namespace clatterly {

void setCurrentThreadName(const char* name) {
    char shortName[16] = {};
    for (int i = 0; i < 15 && name[i] != '\0'; ++i) {
        shortName[i] = name[i];
    }
    pthread_setname_np(pthread_self(), shortName);
}

}  // namespace clatterly
