// The HFS plug-in shell: the volume framework and nothing on top of it. It
// exports nothing; the configuration lists it so that it is loaded and a
// fault inside it can be traced to it.
#include "volfw.h"
