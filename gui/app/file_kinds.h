// The kinds of file the user can ask for (Graphics, Audio, Video, Document,
// Email, Other) and the rule that puts a file's extension into them. The
// kinds only filter what the results show: the engine reports every file.
#pragma once

#include <QString>

enum class FileKind { kGraphics, kAudio, kVideo, kDocument, kEmail, kOther };

// Whether a file with `extension` (no dot; any case; may be empty) counts
// as `kind` and that kind is wanted in the GUI state. An extension may be
// in two lists (".wma" and ".aiff" are Audio and Video); one without any
// list, and the empty extension, is Other.
bool is_kind(FileKind kind, const QString& extension);

// The same rule without the wanted flags: whether the extension is listed
// for the kind.
bool extension_in_kind(FileKind kind, const QString& extension);
