// Where the MP4 index ends up: the writer can rewrite its file at close so that the index comes
// before the media data (what the desktop program asks for, for playback while downloading) or
// leave it after the media data (the console program's choice, one write of every byte).
#pragma once

enum class OptimizePass { AtClose, Never };
