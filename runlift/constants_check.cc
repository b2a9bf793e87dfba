// Compile-time checks of the fixed lists, so an edit that drops an entry fails the build.
#include "runlift/constants.h"

namespace runlift {

static_assert(kNewerRuntimeHolds[10] == kNewerRuntimeHolds[0] && kNewerRuntimeHolds[11] == kNewerRuntimeHolds[1]);
static_assert(kArchivePath.ends_with("7.40.tar.gz") && kArchiveUrlPath.ends_with("/7.40.tar.gz"));

}  // namespace runlift
