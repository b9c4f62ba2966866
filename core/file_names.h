// The one check of a name that a user gives for a file or folder the program makes (defined with
// the text helpers of core/text16.h).
#pragma once

#include <string_view>

// True when `name` can be a file's own name in its folder: not empty, no '/' and no control code
// (NUL among them), not "." or "..". A typed name never moves a file into another folder, nor
// reaches the disk with a tab, a line break or an escape in it.
bool IsSingleFileName(std::u16string_view name);
