// The converter's trace: one line per event on standard error, as a printf format. It can be
// silenced for a whole process (a fuzzer, a benchmark) without closing the descriptor, so
// that what the libraries themselves print still gets through.
#pragma once

// Safe from any thread: each call is one vfprintf, which glibc writes under the stream's lock.
void Trace(const char* format, ...) __attribute__((format(printf, 1, 2)));

// While silenced, Trace writes nothing. The setting is read on every call, from any thread.
void SilenceTrace(bool silent);
