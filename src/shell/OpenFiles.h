#pragma once

#include <QString>
#include <chrono>

// Whether this process holds the file at path open, through any descriptor (of any thread).
// False when the file does not exist.
bool ProcessHoldsOpen(const QString& path);

// Waits until this process no longer holds the file at path open, at most limit; true once it
// does not. Runs no events: for files that other threads of the process close.
bool WaitUntilClosed(const QString& path, std::chrono::milliseconds limit);
