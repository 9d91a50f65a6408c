// Whether two paths name one file: the same device and inode, so that links, "./" and other
// spellings of a name count. An encode must never create its output over one of its inputs:
// the input would be truncated before a packet of it was read.
#pragma once

// False when either path is null or does not exist (a file still to be created is no input).
bool IsSameFile(const char* first, const char* second);
