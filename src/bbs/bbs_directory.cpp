// Placeholder until the BBS directory step is built.
#include "bbs/bbs_directory.h"

void LocateBbsDirectory(Platform&, RunState&) {}
