// Which paths are DVDs: a folder holding VIDEO_TS, a VIDEO_TS folder itself, an .iso image or a
// block device (a drive). Everything else is opened as a movie file.
#pragma once

bool IsDiscPath(const char* path);
