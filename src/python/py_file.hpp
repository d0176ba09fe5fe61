// Whole-file UTF-8 text read and write for the JSON files of BuildupResult; a write that
// fails half-way never leaves a truncated file in place of the previous one.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "py_support.hpp"

namespace dravik::py {

// A file-system path argument: a str, or an object whose __fspath__ gives a str,
// encoded with the host's file-system encoding. TypeError naming the argument otherwise.
std::optional<std::string> to_path(PyObject* obj, const char* name);

// The whole file as a str. OSError "{system text} (os error {errno})" when it cannot be
// read, OSError "stream did not contain valid UTF-8" when it is not UTF-8.
PyObject* read_text_file(const std::string& path);

// Replaces the file's content by `text`: written to a temporary file in the same folder,
// synced, then renamed over the target, so readers see the old or the new content only.
// False with OSError set on failure; the temporary file is removed then.
bool write_text_file(const std::string& path, std::string_view text);

}  // namespace dravik::py
