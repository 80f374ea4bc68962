// The volume framework compiled into every file-system plug-in. Each part
// has a header of its own; a plug-in includes this one for all of them.
#pragma once

#include "bitmap_oper.h"
#include "instances.h"
#include "parent_resolver.h"
#include "restore.h"
#include "scan_session.h"
#include "tree_builder.h"
#include "ui_sender.h"
