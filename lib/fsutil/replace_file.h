#pragma once

// Writing a whole file without ever truncating it in place: the contents go to a temporary file
// in the same folder, are flushed to disk, and the temporary file is renamed over the target.
// A crash, a full disk or a concurrent writer leaves either the old file or the new one, whole.

#include <functional>
#include <string>
#include <string_view>

#include "lib/errors/error.h"

namespace quorvel::fsutil {

// The code of a failed ReplaceFile: the temporary file could not be created, or a later step
// (writing, flushing, renaming) failed. Test with error.Is(kReplaceCreateFailed).
inline const Code kReplaceCreateFailed = NewCode(Domain::kFile);
inline const Code kReplaceWriteFailed = NewCode(Domain::kFile);

using RenameStep = std::function<Status(const std::string& from, const std::string& to)>;

// What a symbolic link at the path means: the file it points to is the one replaced (kFollow), or
// the new file takes the link's place and whatever it points to stays untouched (kReplace).
enum class AtLink { kFollow, kReplace };

// rename(2), with its error as "rename <from> <to>: <reason>".
Status RenameFile(const std::string& from, const std::string& to);

// Replaces `path` with `contents`. The file gets `mode` (before the process's file-creation
// mask) when it is new, and keeps its own mode when it exists. `rename` is the final step; the
// temporary file is removed when any step fails.
Status ReplaceFile(const std::string& path, std::string_view contents, unsigned mode,
                   const RenameStep& rename = RenameFile, AtLink atLink = AtLink::kFollow);

}  // namespace quorvel::fsutil
